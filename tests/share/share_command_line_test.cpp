/*
 * Checks ShareCommandLine::parse by comparing whole results, so a field that a case leaves out
 * must keep its default.
 */
#include "share/share_command_line.h"

#include <gtest/gtest.h>

// A case names only the fields it sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrum {
namespace {

TEST(ShareCommandLine, EveryArgumentIsAnItemButHelp) {
    using Items = std::vector<std::string>;
    struct Case {
        Items arguments;
        ShareCommandLine parsed;
    };
    // An unknown option does not stop the parsing: "-style fusion a.jpg" still gives two items
    // beside the error. Of several unknown options the first is reported. After "--" even -h is an
    // item.
    const Case cases[] = {
        {{}, {}},
        {{"/home/ann/a.jpg", "file:///home/ann/b%20c.jpg"}, {.items = {"/home/ann/a.jpg", "file:///home/ann/b%20c.jpg"}}},
        {{"--help"}, {.help = true}},
        {{"a.jpg", "-h"}, {.items = {"a.jpg"}, .help = true}},
        {{"--", "-h", "--odd name.jpg"}, {.items = {"-h", "--odd name.jpg"}}},
        {{"-"}, {.items = {"-"}}},  // a lone dash is a name
        {{"-style", "fusion", "a.jpg"}, {.items = {"fusion", "a.jpg"}, .error = "unknown option -style"}},
        {{"--verbose", "--quiet"}, {.error = "unknown option --verbose"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShareCommandLine::parse(c.arguments), c.parsed) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}

}  // namespace
}  // namespace kestrum
