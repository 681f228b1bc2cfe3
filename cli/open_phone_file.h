// The phone's one open file (File_Create), closed on every way out: an error,
// an exception, Ctrl-C.
#pragma once

#include <cstdint>
#include <string>

#include "corvane_library.h"

class OpenPhoneFile {
public:
    OpenPhoneFile(const CorvaneLibrary& library, const std::string& path, uint16_t attributes)
        : library_(library), open_(library.File_Create(path.c_str(), attributes) == 0) {}
    ~OpenPhoneFile() { close(); }
    OpenPhoneFile(const OpenPhoneFile&) = delete;
    OpenPhoneFile& operator=(const OpenPhoneFile&) = delete;

    bool isOpen() const { return open_; }
    // Closes it now, reporting the phone's answer; a second close does nothing.
    bool close() {
        if (!open_) return true;
        open_ = false;
        return library_.File_Close() == 0;
    }

private:
    const CorvaneLibrary& library_;
    bool open_;
};
