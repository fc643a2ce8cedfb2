#pragma once

// A blocking client of the native server over plain TCP: frames in and out, and a login that opens a
// channel to a path.

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtUtils/Crypto/KeyHash.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zt::test {

inline std::string sha256Hex(std::string const& text)
{
    Sha256KeyHash hash;
    hash.update(text.data(), text.size());
    hash.finalize();
    return hash.getHexHash();
}

// Closes every connection of a served tree, then drains the pool and stops its I/O threads.
template <class Connections, class Pool, class Context>
void closeConnectionsAndStop(Connections const& connections, Pool const& pool, Context const& context)
{
    for (auto const& [name, child] : connections->getChildren())
        if (auto const node = std::dynamic_pointer_cast<ClientConnectionNode>(child))
            node->close("");
    pool->wait();
    context->stop();
    context->join();
}

// Gives the account the password; the stored digest, which a client's login proof is made from.
template <class Users, class Account>
std::string giveTestPassword(Users const& users, Account const& account, std::string const& password)
{
    std::string const digest = sha256Hex(sha256Hex(password) + users->getGlobalPasswordSalt());
    account->setPassword(sha256Hex(password), true);
    return digest;
}

class NativeTestClient {
public:
    NativeTestClient(boost::asio::io_context& io, std::uint16_t port) : _socket(io)
    {
        _socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        StringParams id;
        receive().getResponse(id);
        id.get("handle", _handle);
    }
    net::Message call(std::vector<std::uint32_t> route, net::MsgName const& name, StringParams const& params)
    {
        send(std::move(route), name, params);
        return receive();
    }
    void send(std::vector<std::uint32_t> route, net::MsgName const& name, StringParams const& params)
    {
        net::Message request;
        request.setRoute(std::move(route));
        request.setMsg(name, params);
        std::string const frame = _codec.encodeFrame(&request, 1);
        boost::asio::write(_socket, boost::asio::buffer(frame));
    }
    // Every message of the next frame.
    std::vector<net::Message> receiveFrame()
    {
        unsigned char bytes[net::MessageHeader::SIZE];
        boost::asio::read(_socket, boost::asio::buffer(bytes));
        net::MessageHeader header = _codec.readHeader(bytes);
        _lastFrameFlags = header.flags;
        std::string body(header.bodyLength, '\0');
        boost::asio::read(_socket, boost::asio::buffer(body));
        _codec.process(header, body);
        std::vector<net::Message> messages;
        _codec.decode(header, body, messages);
        messages.resize(header.messageCount);
        return messages;
    }
    net::Message receive() { return receiveFrame().front(); }
    std::uint32_t handle() const { return _handle; }
    // The frame flags (compressed, CRC trailer) of the last frame received.
    std::uint8_t lastFrameFlags() const { return _lastFrameFlags; }
    boost::asio::ip::tcp::socket& socket() { return _socket; }

    // Logs in; the session's handle.
    std::uint32_t login(std::string const& user, std::string const& storedDigest)
    {
        StringParams hello;
        hello.add("username", user);
        hello.add("version", "98");
        StringParams challenge;
        call({_handle}, "hello", hello).getResponse(challenge);
        std::string hash;
        challenge.get("hash", hash);
        StringParams login;
        login.add("username", user);
        login.add("password", sha256Hex("kestrovane" + storedDigest + hash));
        StringParams session;
        call({_handle}, "login", login).getResponse(session);
        std::uint32_t sid = 0;
        session.get("sid", sid);
        return sid;
    }

    // Logs in and opens a channel to the path: the route to its target.
    std::vector<std::uint32_t> loginAndOpen(std::string const& user, std::string const& storedDigest,
                                            std::string const& path)
    {
        std::uint32_t const sid = login(user, storedDigest);
        StringParams open;
        open.add("path", path);
        StringParams channel;
        call({_handle, sid}, "addChan", open).getResponse(channel);
        std::uint32_t pid = 0;
        std::uint32_t target = 0;
        channel.get("pid", pid);
        channel.get("target", target);
        return {_handle, sid, pid, target};
    }

private:
    boost::asio::ip::tcp::socket _socket;
    net::FrameCodec _codec;
    std::uint32_t _handle = 0;
    std::uint8_t _lastFrameFlags = 0;
};

} // namespace zt::test
