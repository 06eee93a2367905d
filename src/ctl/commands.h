// The commands behind Run; each returns its exit status. With `json` a command prints its data as
// one JSON document on standard output (Run turns a failure without output into an error object).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "ctl/applyplan.h"
#include "ctl/ctl.h"

namespace ctl {

struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

int Status(const Environment& env, const Streams& io, bool json);
// `bank` and `preset` name where the values come from.
int Apply(const Environment& env, const Streams& io, const std::string& bank, int preset,
          const std::vector<Setting>& settings, bool dryRun, bool json = false);

int BankShow(const Streams& io, const std::string& path, int preset, bool json = false);  // -1: all
int BankExport(const Streams& io, const std::string& path, int preset);
int BankImport(const Streams& io, const std::string& path, int preset, bool json = false);
int BankCheck(const Streams& io, const std::string& path, bool json = false);
int BankDiff(const Streams& io, const std::string& path, int first, int second, bool json = false);
int BankRename(const Streams& io, const std::string& path, int preset, const std::string& name,
               bool json = false);
int BankCopy(const Streams& io, const std::string& path, int from, int to, bool json = false);

// Standard input as a preset's JSON: at most one byte more than the reader takes, so that a
// stream of any length is refused without being held.
std::string ReadPresetText(std::istream& in);

// "" and the preset a word names, a number 0 to 99 or a name from the names file beside `bank`;
// else the message for the user.
std::string ResolvePreset(const std::string& word, const std::string& bank, int& preset);

}  // namespace ctl
