#include "core/kestrum_client.h"

#include <algorithm>

namespace kestrum {

namespace {

using nlohmann::json;

constexpr int deepestKey = 3;

// The folder list: an array of objects whose first object has an "id" (an empty
// array counts), else the first non-empty list found below the reply's keys.
std::vector<const json*> findFolderArray(const json& value, int depth) {
    if (value.is_array() && std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_object(); })) {
        if (value.empty()) return {};
        if (value.front().contains("id")) {
            std::vector<const json*> objects;
            for (const json& entry : value) objects.push_back(&entry);
            return objects;
        }
    }
    if (depth <= deepestKey && value.is_object()) {
        for (const char* key : {"data", "folders", "entries", "items"}) {
            const auto found = value.find(key);
            if (found == value.end()) continue;
            auto list = findFolderArray(*found, depth + 1);
            if (!list.empty()) return list;
        }
    }
    return {};
}

}  // namespace

std::vector<Folder> KestrumClient::decodeFolders(const json& reply) {
    std::vector<Folder> folders;
    for (const json* entry : findFolderArray(reply, 0)) {
        if (auto folder = Folder::fromJson(*entry)) folders.push_back(std::move(*folder));
    }
    return folders;
}

std::vector<Folder> KestrumClient::listFolders(std::stop_token stop) const {
    return Folder::tree(decodeFolders(request("drive/workspace-folders", "GET", std::nullopt, std::move(stop))));
}

}  // namespace kestrum
