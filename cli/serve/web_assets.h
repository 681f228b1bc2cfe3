// The page's files (page/*), built into the tool by the build (a generated
// source; see serve.cmake): the page works offline and nothing is read from
// the disk at run time.
#pragma once

#include <cstddef>
#include <string_view>

struct WebAsset {
    std::string_view path;         // "/", "/app.js"
    std::string_view contentType;
    std::string_view bytes;
};

// The asset served at exactly `path`, or nullptr.
const WebAsset* WebAsset_Find(std::string_view path);
