/*
 * Linux loader calls: the tool's folder comes from the /proc/self/exe link, and libraries are
 * opened and searched with dlopen and dlsym.
 */
#include <dlfcn.h>

#include "library_loader.h"

std::filesystem::path Loader_ExecutableDirectory() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

void* Loader_Open(const std::string& path, std::string& error) {
    // RTLD_NOW binds every symbol at once, so a library with missing symbols fails here, not at a
    // later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) error = dlerror();
    return library;
}

void* Loader_Find(void* library, const char* name) { return dlsym(library, name); }
