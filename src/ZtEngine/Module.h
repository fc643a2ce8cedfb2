#pragma once

// The interface through which one kind of service plugs into the engine. The program entry of a
// service creates one module on its stack and hands it to zt::engine::main; the engine calls, in
// order: name(), create (tree creation), setOptions then init (init thread), addRestServices
// (final initialisation) and exit (release of the server object). create, init and exit run at
// most once per process.

#include "ZtCore/StringParams.h"

#include <boost/locale/message.hpp>

#include <memory>
#include <string>

namespace zt {

class ServerManager;

namespace rest {
class RestServer;
}

class Module {
public:
    Module() = default;
    Module(Module const&) = delete;
    Module& operator=(Module const&) = delete;
    virtual ~Module() = default;

    // Builds the service's own part of the node tree under the root; main thread.
    virtual void create(std::shared_ptr<ServerManager> serverManager) = 0;
    // Initialises the service's work once the tree is complete; init thread.
    virtual void init(std::shared_ptr<ServerManager> serverManager) = 0;
    // Short lower-case name: environment prefix, configuration and pid-file names.
    virtual char const* name() const = 0;
    virtual boost::locale::message prettyName() const = 0;
    // De-initialises the service's work when the server object is released.
    virtual void exit(std::shared_ptr<ServerManager> serverManager) = 0;
    // Native port when no base port is given.
    virtual unsigned short defaultPort() const = 0;
    virtual std::string workingDirectory() const = 0;
    virtual unsigned snmpOID() const = 0;
    // Called once just before the REST server starts; adds nothing by default.
    virtual void addRestServices(std::shared_ptr<rest::RestServer> server);

    // The version ("a.b.c.d"), or with `full` the version, "-" and the release; with `withSuffix`
    // followed directly by getTargetSuffix().
    virtual std::string getVersion(bool full, bool withSuffix) const;
    virtual std::string getTargetSuffix() const;
    // Nine hexadecimal digits of the source revision.
    virtual std::string getRevision() const;
    // "0.<n>.<revision>".
    virtual std::string getRelease() const;
    // "Mon D YYYY".
    virtual std::string getBuildDate() const;

    // Replaces the module options with a copy; called just before init.
    void setOptions(StringParams const& options) { _options = options; }
    StringParams const& getOptions() const { return _options; }

private:
    StringParams _options;
};

} // namespace zt
