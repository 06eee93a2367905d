// The commands behind Run; each returns its exit status.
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
          const std::vector<Setting>& settings, bool dryRun);

int BankShow(const Streams& io, const std::string& path, int preset);  // preset -1: all
int BankExport(const Streams& io, const std::string& path, int preset);
int BankImport(const Streams& io, const std::string& path, int preset);
int BankCheck(const Streams& io, const std::string& path);
int BankDiff(const Streams& io, const std::string& path, int first, int second);

}  // namespace ctl
