// The entry of a fuzz target built without libFuzzer, as a test: replays every input of the
// folders it is given once, the way "-runs=0" does, so that the sanitizer build of the tests
// checks every seed and every past finding. A crash ends the process as it would end the
// fuzzer; the input it was reading is the last one named on stderr.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Defined by the targets that prepare something once, before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files of a folder, in name order so that every run replays them alike.
std::vector<fs::path> inputsIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Hands the target the file's bytes in a block of exactly their size, as libFuzzer does, so
// that a read past the end is caught.
void replay(const fs::path& file)
{
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
}

} // namespace

// replay FOLDER...: a folder that does not exist holds no inputs (a target may have no past
// findings); a run that finds no input at all fails.
int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        if (!fs::is_directory(argv[i])) continue;
        for (const fs::path& file : inputsIn(argv[i])) {
            replay(file);
            ++replayed;
        }
    }
    std::fprintf(stderr, "%zu input(s) replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
