#include <gtest/gtest.h>

#include "core/folder.h"
#include "core/kestrum_client.h"
#include "core/kestrum_error.h"
#include "support/dev_service.h"
#include "support/thrown_by.h"

namespace kestrum {
namespace {

using nlohmann::json;

std::vector<std::int64_t> ids(const std::vector<Folder>& folders) {
    std::vector<std::int64_t> result;
    for (const Folder& folder : folders) result.push_back(folder.id);
    return result;
}

std::vector<std::string> paths(const std::vector<Folder>& folders) {
    std::vector<std::string> result;
    for (const Folder& folder : folders) result.push_back(folder.path);
    return result;
}

json folder(json id, std::string name, json parent = nullptr) {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"type", "folder"}, {"parent_id", std::move(parent)}};
}

TEST(FolderListing, FindsTheListInTheReplysShapes) {
    const json one = json::array({folder(1, "A")});
    struct Case {
        std::string what;
        json reply;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"an array wrapped under data", {{"data", one}}, {1}},
        {"under folders", {{"folders", one}}, {1}},
        {"data, data, items", {{"data", {{"data", {{"items", one}}}}}}, {1}},
        {"four keys deep", {{"data", {{"data", {{"data", {{"entries", one}}}}}}}}, {1}},
        {"five keys deep", {{"data", {{"data", {{"data", {{"data", {{"items", one}}}}}}}}}}, {}},
        {"an empty data list before folders", {{"data", json::array()}, {"folders", one}}, {1}},
        {"an empty data list", {{"data", json::array()}}, {}},
        {"first object without an id", {{"data", json::array({{{"name", "x"}}, folder(2, "B")})}}, {}},
        {"not every element an object", {{"data", json::array({folder(1, "A"), 7})}, {"items", one}}, {1}},
        {"no list at all", {{"message", "hello"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(KestrumClient::decodeFolders(c.reply)), c.expected) << c.what;
}

TEST(FolderListing, EntriesThatAreNotFoldersAreSkipped) {
    const json list = json::array({
        folder(1, "kept"),
        folder("2", "id as text"),
        folder("3a", "id with letters"),
        folder(nullptr, "no id"),
        {{"id", 5}, {"name", "file"}, {"type", "file"}},
        {{"id", 6}, {"name", "Folder"}, {"type", "Folder"}},
        {{"id", 7}, {"name", "no type"}},
        {{"id", 8}, {"name", "odd type"}, {"type", 3}},
        folder(9, "   "),
        folder(10, "  padded \n"),
        {{"id", 11}, {"name", 12}},
        folder(12, "parent as text", "10"),
    });
    const auto folders = KestrumClient::decodeFolders({{"data", list}});
    EXPECT_EQ(ids(folders), (std::vector<std::int64_t>{1, 2, 7, 8, 10, 12}));
    EXPECT_EQ(folders[4].name, "padded");
    EXPECT_EQ(folders[4].path, "padded");
    EXPECT_EQ(folders[5].parentID, 10);
    EXPECT_EQ(folders[0].parentID, std::nullopt);
}

TEST(FolderListing, TreeOrderAndDisplayPaths) {
    const std::vector<Folder> listing = {
        {1, "Photos", std::nullopt, "Photos"},   {2, "Documents", std::nullopt, "Documents"},
        {3, "Holidays", 1, "Holidays"},          {4, "Trip 10", 3, "Trip 10"},
        {5, "trip 9", 3, "trip 9"},              {6, "Orphan", 99, "Orphan"},
        {7, "zero parent", 0, "zero parent"},    {8, "Same", std::nullopt, "Same"},
        {9, "Same", std::nullopt, "Same"},       {10, "Self", 10, "Self"},
        {11, "Cycle A", 12, "Cycle A"},          {12, "Cycle B", 11, "Cycle B"},
        {13, "Under the cycle", 11, "Under"},    {14, "ＡＢＣ", std::nullopt, "ＡＢＣ"},
    };
    const auto tree = Folder::tree(listing);
    EXPECT_EQ(paths(tree), (std::vector<std::string>{
                               "ＡＢＣ", "Documents", "Orphan", "Photos", "Photos / Holidays",
                               "Photos / Holidays / trip 9", "Photos / Holidays / Trip 10", "Same", "Same",
                               "zero parent"}));
    // Equal names keep the listing's order; a folder keeps its own name.
    EXPECT_EQ(tree[7].id, 8);
    EXPECT_EQ(tree[8].id, 9);
    EXPECT_EQ(tree[6].name, "Trip 10");
}

TEST(FolderListing, NamesSortAsAFileManagerSortsThem) {
    std::vector<Folder> listing;
    const std::vector<std::string> names = {"b", "a10", "A2", "a2", "a02", "B1", "a"};
    for (std::size_t i = 0; i < names.size(); ++i) listing.push_back({std::int64_t(i), names[i], std::nullopt, ""});
    std::vector<std::string> sorted;
    for (const Folder& f : Folder::tree(listing)) sorted.push_back(f.name);
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "A2", "a2", "a02", "a10", "b", "B1"}));
}

TEST(FolderListing, DeepChainsStopAtThirtyTwoLevels) {
    std::vector<Folder> listing;
    for (int level = 0; level < 40; ++level) {
        listing.push_back({level + 1, "L" + std::to_string(level + 1),
                           level == 0 ? std::nullopt : std::optional<std::int64_t>(level), ""});
    }
    const auto tree = Folder::tree(listing);
    ASSERT_EQ(tree.size(), 32u);
    EXPECT_TRUE(tree.back().path.ends_with(" / L32"));
}

TEST(FolderListing, FromTheLocalService) {
    testing::DevService service;
    const KestrumClient client{service.url(), service.accounts().apiKey, sharedHttpSession()};
    // Service folders: Photos (1), Documents (2), Photos / Holidays (3).
    const auto folders = client.listFolders();
    EXPECT_EQ(paths(folders), (std::vector<std::string>{"Documents", "Photos", "Photos / Holidays"}));
    EXPECT_EQ(folders[2].name, "Holidays");

    service.addFault({{"server", "api"}, {"path", "/api/v1/drive/workspace-folders"},
                      {"action", {{"status", 401}, {"json", {{"message", "Unauthenticated."}}}}}});
    const auto error = testing::thrownBy<KestrumError>([&] { client.listFolders(); });
    EXPECT_EQ(error.code(), KestrumErrorCode::unauthorized);
}

}  // namespace
}  // namespace kestrum
