// Records the committed captures of the replay tests into FOLDER:
//   session.pcapng           the capture session on the virtual phone with
//                            its sample files and seems, in
//                            virtual time, captured by the library
//   session.results          the session's results, one line each
//   session-diverged.pcapng  session.pcapng with the seem write's data edited
//                            (DE AD BE EF becomes DE AD BE EE)
// Run it again when the virtual phone's sample or the session changes:
//   record_capture_session tests/captures
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capture/capture_session.h"
#include "core/library_state.h"
#include "link/capture_writer.h"
#include "phone/pc_phone_host.h"
#include "phone/sample_content.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_capture_session FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path capture = folder / "session.pcapng";
    std::filesystem::remove(capture);
    setenv(CAPTURE_VARIABLE, capture.c_str(), 1);

    LibraryState_ResetForTests();
    PhoneRig rig;
    PhoneSample_Fill(*rig.phone.storage());
    const std::string path = rig.host.commandInterfacePath();
    libState.deviceHandle = Platform_CreateFile(path.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                                PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
                                                PLATFORM_OPEN_EXISTING, 0, 0);
    std::ofstream results(folder / "session.results", std::ios::trunc);
    for (const std::string& line : RunCaptureSession()) results << line << "\n";
    results.close();

    std::ifstream in(capture, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string written("\xDE\xAD\xBE\xEF", 4);
    const size_t at = bytes.find(written);
    if (at == std::string::npos) {
        std::fprintf(stderr, "the seem write's data is not in the capture\n");
        return 1;
    }
    bytes[at + 3] = '\xEE';
    std::ofstream(folder / "session-diverged.pcapng", std::ios::binary | std::ios::trunc) << bytes;
    std::printf("recorded %s\n", capture.c_str());
    return 0;
}
