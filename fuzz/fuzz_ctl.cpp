// velmoractl's command line on arbitrary argument vectors, run in a scratch folder with a bank and
// a names file: the exit status is one the manual lists, a bad command line is one line on
// standard error, and with --json standard output is one JSON document (an error object on
// failure). The input is the words separated by zero bytes, then two zero bytes and standard input.
// Words holding '/' are skipped, so that no command reaches outside the scratch folder.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/presetbank.h"
#include "core/presetentries.h"
#include "ctl/ctl.h"
#include "fuzz_check.h"

namespace {

const char* const kBank = "b.dat";

std::string ScratchBank() {
    velmora::PresetBank bank;
    std::vector<int> values = velmora::DefaultPreset();
    for (int p = 0; p < 4; ++p) {
        values[static_cast<size_t>(p)] = p % 2;
        velmora::WritePreset(bank.Record(p), values);
    }
    const std::vector<uint8_t> bytes = velmora::EncodeBankFile(bank);
    return std::string(bytes.begin(), bytes.end());
}

// The scratch folder as every run finds it: the two files and nothing else.
void Reset() {
    static const std::string bank = ScratchBank();
    if (DIR* dir = ::opendir(".")) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") ::unlink(name.c_str());
        }
        ::closedir(dir);
    }
    std::ofstream(kBank, std::ios::binary) << bank;
    std::ofstream("presetname.txt") << "Clean Rock\nEcho Lead\nLead\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/fuzz_ctl-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find(std::string("\0\0", 2));
    const std::string words = input.substr(0, split);
    const std::string stdinText = split == std::string::npos ? "" : input.substr(split + 2);
    std::vector<std::string> args;
    size_t pos = 0;
    while (pos <= words.size() && !words.empty()) {
        const size_t end = std::min(words.find('\0', pos), words.size());
        args.push_back(words.substr(pos, end - pos));
        pos = end + 1;
    }
    for (const std::string& a : args) {
        if (a.find('/') != std::string::npos) return -1;  // not kept in the corpus
    }
    Reset();
    std::istringstream in(stdinText);
    std::ostringstream out, err;
    ctl::Environment env;  // no bus: the device commands stop at finding none
    const int status = ctl::Run(args, in, out, err, env);

    const int known[] = {0, 1, 2, 3, 4, 5, 64, 65};
    FUZZ_REQUIRE(std::find(std::begin(known), std::end(known), status) != std::end(known));
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    if (json) {
        const std::string text = out.str();
        FUZZ_REQUIRE(!text.empty() || status == 0);
        if (!text.empty()) {
            const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
            FUZZ_REQUIRE(!doc.is_discarded());
            if (doc.is_object() && doc.contains("error")) FUZZ_REQUIRE(doc["status"] == status);
        }
    } else if (status == ctl::kExitUsage) {
        const std::string e = err.str();
        FUZZ_REQUIRE(std::count(e.begin(), e.end(), '\n') == 1);
    }
    return 0;
}
