#include "ZtEngine/EngineMain.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtCore/MemoryLogger.h"
#include "ZtCore/StdoutLogger.h"
#include "ZtCore/ZtI18n.h"
#include "ZtEngine/EngineService.h"
#include "ZtEngine/EngineSignals.h"
#include "ZtEngine/Module.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/program_options.hpp>

#include <iomanip>
#include <iostream>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace zt::engine {

namespace po = boost::program_options;

namespace {

bool tryLocaleSetup(char const* name)
{
    try {
        std::locale const probe(name);
        return true;
    } catch (std::runtime_error const&) {
        return false;
    }
}

void mem_error_handler()
{
    std::cerr << "\n\nProcessing Out-Of-Memory Handler\n\n";
    ZtAssert(0);
}

std::string setOptionText()
{
    static char const* const keys[][2] = {
        {"/sys/fail-on-numa-errors", "Set to false to ignore NUMA errors on startup.  Default is true."},
        {"/sys/disable-huge-pages", "Set to true to prevent huge page allocations on Linux.  Default is false."},
        {"/sys/config-filename", "Overrides the default configuration filename used by the service."},
        {"/sys/location", "Changes all the database paths on first init to be under the provided pathname.  Ignored "
                          "if a config file already exists."},
        {"/sys/base-port", "Sets all ports to start at the provided number.  Default offsets for SSL/REST ports "
                           "remain the same.  Ignored if a config file already exists."},
        {"default-username", "Changes the default username from 'admin' to the provided value on first init.  "
                             "Ignored if a config file already exists."},
        {"default-password", "Changes the default password for the default account to the provided value on first "
                             "init.  Ignored if a config file already exists."},
        {"harden", "If true, changes default settings (like RESTful SSL and password requirements) to be stricter. "
                   "Default is false.  Ignored if a config file already exists."},
        {"/sys/irq-proc-count", "Set to an integer for the number of IRQ processors to use."},
    };
    std::ostringstream text;
    text << "Set one or more node values, overriding stored value in config file.  For example, <ServiceExe> --set "
            "/sys/config/port=10005.\n\nThere are also several settings that are not related to a specific config "
            "value:\n\n";
    for (auto const& key : keys)
        text << std::left << std::setw(26) << key[0] << "\t" << key[1] << "\n";
    return i18n(text.str().c_str()).str();
}

// False when the program must end now (parse error or help printed).
bool ParseCommandLine(int argc, char** argv, std::string const& moduleName, po::variables_map& options)
{
    try {
        std::vector<std::string> const arguments(argv, argv + argc);
        std::string const prefix = "ZT" + boost::to_upper_copy(moduleName) + "_SET";
        std::string const setText = setOptionText();
        po::options_description description(i18n("Allowed options").str(), 80, 40);
        description.add_options()("help,h", i18n("Produce help message").str().c_str())(
            "console,c", i18n("Run in a console window").str().c_str())(
            "version,v", i18n("Display version number").str().c_str())(
            "install,i", i18n("Install service").str().c_str())("uninstall,u", i18n("Uninstall service").str().c_str())(
            "stopwhenready", i18n("Raise SIGSTOP when the service is running").str().c_str())(
            "set,s", po::value<std::vector<std::string>>()->composing(), setText.c_str())(
            "runas", po::value<std::string>(), i18n("Run as specified user").str().c_str())(
            "process-core-file", po::value<std::vector<std::string>>()->composing(),
            "Process the provided core file(s)");
        po::store(po::parse_command_line(argc, argv, description), options);
        po::store(po::parse_environment(description,
                                        [&prefix](std::string const& name) -> std::string {
                                            return name.rfind(prefix, 0) == 0 ? "set" : "";
                                        }),
                  options);
        po::notify(options);
        if (options.count("help")) {
            std::cout << description << "\n";
            return false;
        }
        (void)arguments;
        return true;
    } catch (std::exception const& e) {
        std::cerr << "error: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "Exception of unknown type!\n";
    }
    return false;
}

void silenceBelowFailures()
{
    if (Log* const log = Log::get())
        log->setLoggingFlags(LogLevel::Failure);
}

} // namespace

int main(int argc, char** argv, Module& module, std::function<void()> const& beforeRun)
{
    if (!tryLocaleSetup("C"))
        return 1;
    initializeAppTextDomain(tryLocaleSetup("") ? "" : "C");

    po::variables_map options;
    if (!ParseCommandLine(argc, argv, module.name(), options))
        return 1;
    if (options.count("version")) {
        std::cout << "Version: " << module.getVersion(true, true) << "  Revision: " << module.getRevision()
                  << "  Build Date: " << module.getBuildDate() << std::endl;
        return 0;
    }
    for (char const* notYet : {"process-core-file", "install", "uninstall"})
        if (options.count(notYet)) {
            std::cerr << fi18n("The option %1% is not available yet", std::string(notYet)) << std::endl;
            return 1;
        }

    Log* const log = Log::get();
    if (log) {
        log->addSink(std::make_shared<StdoutLogger>());
        log->addSink(std::make_shared<MemoryLogger>(10000));
        log->setLoggingFlags(log->getLoggingFlags() | LogLevel::Debug | LogLevel::Audit);
    }

    int exitCode = 1;
    std::set_new_handler(mem_error_handler);
    try {
        auto const service = std::make_shared<EngineService>(options, module, false, module.name());
        ServiceBase* const wrapper = ServiceBase::GetInstance(service.get());
        wrapper->SetStopWhenReady(options.count("stopwhenready") > 0);
        Log::log(LogLevel::Info, "Engine", "Ybn Kestrovane Service " + std::string("- the log decoder service engine"));
        if (log)
            log->removeSink(StdoutLogger::CLASS_NAME);
        if (beforeRun)
            beforeRun();
        wrapper->ConsoleRun();
        exitCode = static_cast<int>(wrapper->GetExitCode());
    } catch (boost::system::error_code const& e) {
        silenceBelowFailures();
        Log::log(LogLevel::Failure, "Engine", fi18n("Failed to start engine because asio exception: %1%", e.message()));
    } catch (Exception const& e) {
        silenceBelowFailures();
        Log::log(LogLevel::Failure, "Engine",
                 i18n("Failed to start engine because of exception: ").str() + e.message() + " (" + e.module() +
                     ", " + std::to_string(e.code()) + ")");
    } catch (std::exception const& e) {
        silenceBelowFailures();
        Log::log(LogLevel::Failure, "Engine",
                 fi18n("Failed to start engine because std exception: %1%", std::string(e.what())));
    } catch (...) {
        silenceBelowFailures();
        Log::log(LogLevel::Failure, "Engine", i18n("Failed to start engine because of unknown exception.").str());
    }

    try {
        if (log) {
            if (log->getSink(MemoryLogger::CLASS_NAME)) {
                // A start that failed before the replay: what the memory kept goes to standard
                // output, so that the reason is seen.
                auto const memory = std::dynamic_pointer_cast<MemoryLogger>(log->getSink(MemoryLogger::CLASS_NAME));
                log->removeSink(MemoryLogger::CLASS_NAME);
                if (memory && !log->getSink(StdoutLogger::CLASS_NAME)) {
                    std::list<LogEntry> entries;
                    memory->swap(entries);
                    for (LogEntry const& entry : entries)
                        if (entry.getLevel() == LogLevel::Failure)
                            std::cout << entry.toString(true) << std::endl;
                }
            }
            log->close();
        }
        Log::free();
    } catch (...) {
        std::cout << "Log close error!!!" << std::endl;
    }
    return exitCode;
}

} // namespace zt::engine
