// The source tree's include graph, read from the files themselves: the
// folders stand in layers and include only downwards, no folder's files
// include each other in a circle, and the unit's command texts are known
// only to the link, the unit and the simulated unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = HALDRA_SOURCE_DIR;

// Each folder's layer; a file includes only from its own folder or from a
// lower layer.
const std::map<std::string, int> kLayers = {
    {"platform/clock", 0},
    {"platform/ui", 0},
    {"link", 1},
    {"access", 1},
    {"platform/secrets", 1},
    {"sim", 2},
    {"unit", 2},
    {"profiles", 3},
    {"panel", 3},
    {"journal", 4},
    {"journald", 5},
    {"admin", 5},
    {"app", 6},
    {"tools", 7},
};

// The folder of a path inside the tree: "platform/ui", "tools", "panel".
std::string FolderOf(const std::string& path) {
    const auto slash = path.find('/');
    if (slash == std::string::npos) {
        return {};
    }
    const std::string top = path.substr(0, slash);
    if (top == "platform") {
        const auto next = path.find('/', slash + 1);
        return next == std::string::npos ? top : path.substr(0, next);
    }
    return top;
}

// The header of an #include "…" line; nothing for any other line.
std::optional<std::string> QuotedInclude(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') {
        return std::nullopt;
    }
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) {
        return std::nullopt;
    }
    const std::size_t open = line.find_first_not_of(" \t", at + 7);
    if (open == std::string::npos || line[open] != '"') {
        return std::nullopt;
    }
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) {
        return std::nullopt;
    }
    return line.substr(open + 1, close - open - 1);
}

struct SourceFile {
    std::string path;  // from the tree's root
    std::vector<std::string> includes;
};

std::vector<SourceFile> HouseSources() {
    std::vector<SourceFile> files;
    for (const auto& [folder, layer] : kLayers) {
        for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) {
                continue;
            }
            SourceFile file{fs::relative(entry.path(), kSourceDir).generic_string(), {}};
            if (FolderOf(file.path) != folder) {
                continue;  // a folder below, listed under its own name
            }
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                if (auto included = QuotedInclude(line)) {
                    file.includes.push_back(*included);
                }
            }
            files.push_back(std::move(file));
        }
    }
    return files;
}

// A header and its source are one node of a folder's graph.
std::string NodeOf(const std::string& path) {
    return fs::path(path).replace_extension().generic_string();
}

TEST(IncludeGraphTest, FoldersIncludeOnlyFromTheirOwnOrALowerLayer) {
    const auto files = HouseSources();
    ASSERT_GT(files.size(), 100u) << "the tree was not found at " << kSourceDir;
    for (const SourceFile& file : files) {
        const std::string folder = FolderOf(file.path);
        for (const std::string& included : file.includes) {
            const std::string target = FolderOf(included);
            const auto layer = kLayers.find(target);
            if (target == folder || layer == kLayers.end()) {
                continue;  // its own folder, or outside the house (generated, tests)
            }
            EXPECT_LT(layer->second, kLayers.at(folder))
                << file.path << " includes " << included << " from a layer not below its own";
        }
    }
}

TEST(IncludeGraphTest, NoFolderIncludesItselfInACircle) {
    std::map<std::string, std::set<std::string>> edges;
    for (const SourceFile& file : HouseSources()) {
        for (const std::string& included : file.includes) {
            if (FolderOf(included) == FolderOf(file.path) &&
                NodeOf(included) != NodeOf(file.path)) {
                edges[NodeOf(file.path)].insert(NodeOf(included));
            }
        }
    }
    // Depth first; a node met again while still on the path closes a circle.
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> circles;
    std::function<void(const std::string&)> visit = [&](const std::string& node) {
        state[node] = 1;
        path.push_back(node);
        for (const std::string& next : edges[node]) {
            if (state[next] == 1) {
                std::string circle;
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) {
                    circle += *it + " -> ";
                }
                circles.push_back(circle + next);
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[node] = 2;
    };
    for (const auto& [node, targets] : edges) {
        if (state[node] == 0) {
            visit(node);
        }
    }
    for (const std::string& circle : circles) {
        ADD_FAILURE() << "includes in a circle: " << circle;
    }
}

TEST(IncludeGraphTest, OnlyTheLinkTheUnitAndTheSimulatedUnitKnowTheCommandTexts) {
    for (const SourceFile& file : HouseSources()) {
        const std::string folder = FolderOf(file.path);
        if (folder == "link" || folder == "unit" || folder == "sim") {
            continue;
        }
        for (const std::string& included : file.includes) {
            EXPECT_NE(included, "link/commands.h") << file.path;
        }
    }
}

}  // namespace
