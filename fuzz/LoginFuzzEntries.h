#pragma once

// Entry functions of the login and certificate fuzz targets, shared with the tests that replay their
// corpora.
// - fuzzLoginParams: the parameters of a "hello" or "login" as a client sends them (the text form of
//   a parameter list), read the way the handlers read them: the user name made safe for log lines,
//   the version, the answer checked against a stored digest, the challenge table keyed on a route
//   taken from the input.
// - fuzzPemText: the text of a file dropped into a certificate directory: split into PEM blocks, each
//   read as a certificate and as a private key.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtNetwork/LoginChallenge.h"
#include "ZtUtils/Crypto/OpenSSL.h"
#include "ZtUtils/Crypto/X509Cert.h"

#include <chrono>
#include <string>

namespace zt::fuzz {

inline void fuzzLoginParams(std::string const& bytes)
{
    StringParams params;
    try {
        params = StringParams(bytes);
    } catch (Exception const&) {
        return;
    }
    std::string username;
    std::string password;
    std::string digest;
    params.get("username", username);
    params.get("password", password);
    params.get("digest", digest);
    try {
        std::uint32_t version = 0;
        params.get("version", version);
    } catch (Exception const&) {
    } catch (...) {
        finding("reading the version threw " + currentExceptionText());
    }
    std::string const shown = net::clientTextForLog(username);
    for (char c : shown) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            finding("a control byte reached a log text");
    }
    if (shown.size() > 256 + 5)
        finding("a log text was not cut");
    // Without the stored digest's password nobody answers: a digest of any other form never matches.
    std::string const challenge(64, 'A');
    if (digest.size() != 64 && net::isLoginAnswer("kestrovane", digest, challenge, password))
        finding("an answer matched a malformed stored digest");
    net::Route route;
    for (std::size_t i = 0; i < username.size() && i < 16; ++i)
        route.push_back(static_cast<unsigned char>(username[i]));
    net::HelloTable table;
    auto const now = std::chrono::system_clock::now();
    table.issue(route, challenge, now);
    if (table.find(route, now) != challenge)
        finding("an issued challenge was not found");
}

inline void fuzzPemText(std::string const& bytes)
{
    std::vector<std::string> blocks;
    try {
        blocks = OpenSSL::splitPem(bytes);
    } catch (...) {
        finding("splitting threw " + currentExceptionText());
    }
    for (std::string const& block : blocks) {
        if (block.rfind("-----BEGIN", 0) != 0 || block.size() < 15 || block.compare(block.size() - 5, 5, "-----") != 0)
            finding("a block does not run from its BEGIN to the dashes of its END line");
        try {
            openssl::X509Cert const cert = openssl::X509Cert::fromPem(block);
            (void)X509GetFingerprint(cert.get());
            (void)cert.getSubjectName().toString();
        } catch (Exception const&) {
        } catch (...) {
            finding("reading a certificate threw " + currentExceptionText());
        }
        try {
            openssl::EVPPKey const key = openssl::EVPPKey::load(block);
        } catch (Exception const&) {
        } catch (...) {
            finding("reading a key threw " + currentExceptionText());
        }
    }
}

} // namespace zt::fuzz
