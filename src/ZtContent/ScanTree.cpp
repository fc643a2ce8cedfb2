#include "ZtContent/ScanTree.h"

#include "ZtContent/ScanToken.h"
#include "ZtCore/Assert.h"

namespace zt {

ScanTree::~ScanTree()
{
    for (ScanTree*& child : _next) {
        if (!child)
            continue;
        if (child->_shareCount > 0)
            --child->_shareCount;
        else
            delete child;
        child = nullptr;
    }
}

ScanTree* ScanTree::getNext(std::uint8_t byte, std::uint32_t& nodeCount)
{
    ScanTree*& slot = _next[convertIndex(byte)];
    if (!slot) {
        slot = new ScanTree;
        ++nodeCount;
    }
    return slot;
}

void ScanTree::setNext(std::uint8_t byte, ScanTree* node)
{
    ScanTree*& slot = _next[convertIndex(byte)];
    if (slot)
        return;
    slot = node;
    ++node->_shareCount;
}

ScanTreeFactory::~ScanTreeFactory() = default;

ScanTreeRootPtr ScanTreeFactory::build(std::vector<ScanToken const*> const& tokens)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_tokens.empty()) {
        _tokens.reserve(tokens.size());
        for (ScanToken const* token : tokens)
            _tokens.push_back(*token);
    }
    ZtAssert(_tokens.size() == tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        ZtAssert(_tokens[i] == *tokens[i]);

    if (!_root) {
        auto root = std::make_shared<ScanTreeRoot>();
        std::uint32_t nodes = 1;
        std::uint32_t chars = 0;
        ScanTree* lineStart = root->getNext(std::uint8_t('\n'), nodes);
        root->setNext(std::uint8_t('\r'), lineStart);
        for (std::size_t i = 0; i < _tokens.size(); ++i) {
            ScanToken const& token = _tokens[i];
            ScanTree* node = token.hasFlag(ScanToken::BeginOfLine) ? lineStart : root.get();
            for (std::size_t b = 0; b < token.getLength(); ++b) {
                node = node->getNext(token.getBytes()[b], nodes);
                ++chars;
            }
            if (token.hasFlag(ScanToken::EndOfLine)) {
                node->getNext(std::uint8_t('\n'), nodes)->addTokenIndex(i);
                node->getNext(std::uint8_t('\r'), nodes)->addTokenIndex(i);
            } else {
                node->addTokenIndex(i);
            }
        }
        root->_charCount = chars;
        root->_nodeCount = nodes;
        _root = std::move(root);
    }
    return _root;
}

} // namespace zt
