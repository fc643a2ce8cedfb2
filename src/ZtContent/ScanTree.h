#pragma once

// The trie of every scan token of one parser configuration. One factory builds it once and hands the
// same immutable tree to the lexer of every parse thread; each lexer walks it with its own cursors.
// The trie folds ASCII letter case; the lexer confirms case-sensitive tokens against the bytes seen.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zt {

class ScanToken;

class ScanTree {
public:
    static constexpr std::size_t SlotCount = 230;

    ScanTree() = default;
    ScanTree(ScanTree const&) = delete;
    ScanTree& operator=(ScanTree const&) = delete;
    // A child shared by a second parent (the line-start node) is destroyed once.
    ~ScanTree();

    ScanTree const* getNext(std::uint8_t byte) const { return _next[convertIndex(byte)]; }
    // The child for the byte, created empty when missing (adding 1 to nodeCount).
    ScanTree* getNext(std::uint8_t byte, std::uint32_t& nodeCount);
    // Stores node in the byte's slot when that slot is empty, as a shared child.
    void setNext(std::uint8_t byte, ScanTree* node);

    std::uint32_t getTokenCount() const { return static_cast<std::uint32_t>(_tokenIndexes.size()); }
    std::vector<std::uint64_t> const& getTokenIndexes() const { return _tokenIndexes; }
    void addTokenIndex(std::uint64_t index) { _tokenIndexes.push_back(index); }

    // ASCII upper case folds to lower case; the slot is the folded byte, less 26 above 'Z'.
    static constexpr std::uint32_t convertIndex(std::uint8_t byte)
    {
        std::uint32_t const folded = (byte >= 0x41 && byte <= 0x5A) ? byte + 0x20u : byte;
        return folded <= 0x5A ? folded : folded - 26;
    }

private:
    std::uint32_t _shareCount = 0;
    std::array<ScanTree*, SlotCount> _next{};
    std::vector<std::uint64_t> _tokenIndexes;
};

class ScanTreeRoot : public ScanTree {
public:
    std::uint32_t getCharCount() const { return _charCount; }
    std::uint32_t getNodeCount() const { return _nodeCount; }
    // The node that follows CR or LF: where BeginOfLine tokens start.
    ScanTree const* getLineStart() const { return ScanTree::getNext(std::uint8_t('\n')); }

private:
    friend class ScanTreeFactory;
    std::uint32_t _charCount = 0;
    std::uint32_t _nodeCount = 1;
};

using ScanTreeRootPtr = std::shared_ptr<ScanTreeRoot const>;

// Shared by the lexers of one parser configuration: the first build fixes the token list and the
// tree; later builds only verify that their list is equal and share the tree.
class ScanTreeFactory {
public:
    ScanTreeFactory() = default;
    ScanTreeFactory(ScanTreeFactory const&) = delete;
    ScanTreeFactory& operator=(ScanTreeFactory const&) = delete;
    ~ScanTreeFactory();

    // A list that differs from the first build's list is a broken invariant (ZtAssert).
    ScanTreeRootPtr build(std::vector<ScanToken const*> const& tokens);

private:
    std::mutex _mutex;
    std::shared_ptr<ScanTreeRoot> _root;
    std::vector<ScanToken> _tokens;
};

using ScanTreeFactoryPtr = std::shared_ptr<ScanTreeFactory>;

} // namespace zt
