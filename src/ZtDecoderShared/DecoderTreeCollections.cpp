// The collections "/decoder" writes sessions into besides its own data: brought up at init, and
// the table of data collections the pipeline addresses by index.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/ServiceFolders.h"

#include "ZtNetwork/ServerManager.h"
#include "ZtUtils/Threads/ScopedFuture.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <mutex>
#include <utility>
#include <vector>

namespace zt {

namespace {

FolderNodePtr collectionsFolderOf(ServerManagerPtr const& root)
{
    return root ? root->getChildFolder(CollectionsFolder::NAME, false) : nullptr;
}

} // namespace

void DecoderFolder::initializeCollections()
{
    // A snapshot: collections added from here on wait for the next start.
    FolderNodePtr const folder = collectionsFolderOf(getRoot(false));
    FolderNode::Children const children = folder ? folder->getChildren() : FolderNode::Children();
    if (children.empty())
        return;
    // One thread each: the start takes as long as the slowest collection, not the sum.
    WorkerThreadPool pool(children.size());
    std::vector<ScopedFuture<void>> started;
    started.reserve(children.size());
    for (auto const& [name, node] : children)
        started.push_back(async(pool, [node = node] { ServerNode::cast<CollectionFolder>(node)->initCollection(); }));
    // The first failure in name order is thrown; every other start still ends first (each future
    // waits as it goes).
    for (ScopedFuture<void>& future : started)
        future.get();
}

DataCollectionMap DecoderFolder::getCollectionItems() const
{
    auto const decoder = getDecoder();
    return collectionItems(decoder ? decoder->getDataCollection() : nullptr);
}

DataCollectionMap DecoderFolder::collectionItems(DataCollection* own) const
{
    DataCollectionMap items;
    if (own == nullptr)
        return items;
    items.assign_and_push("", own);
    std::lock_guard<std::mutex> const lock(_collectionsMutex);
    for (auto const& [name, collection] : _collections)
        items.assign_and_push(name, collection);
    return items;
}

void DecoderFolder::takeCollections()
{
    std::vector<std::pair<std::string, DataCollection*>> collections;
    if (!_isReprocessingService)
        if (FolderNodePtr const folder = collectionsFolderOf(getRoot(false)))
            for (auto const& [name, node] : folder->getChildren())
                // Only collection folders: another node there has no data to write into.
                if (auto const collection = std::dynamic_pointer_cast<CollectionFolder>(node))
                    collections.emplace_back(name, collection->getDataColl());
    std::lock_guard<std::mutex> const lock(_collectionsMutex);
    _collections = std::move(collections);
}

} // namespace zt
