// Running a benchmark in a KORSQL configuration of its own. KORSQL reads its
// configuration when it is loaded, so the run's own configuration (its
// KORSQL.INI, no user profile) must be in the environment before the program
// starts: the first start makes a scratch directory, writes the
// configuration there and starts the program again.
#pragma once

#include <functional>
#include <string>

namespace kor::bench {

// On the first start: a new scratch directory named after `prefix`, in which
// writeProfile writes KORSQL.INI; then the program starts again with the
// same arguments and that directory as its configuration (this call does
// not return). On the second start: the scratch directory, which goes when
// the run ends, also when it fails, but not when a child process ends.
std::string RunInOwnConfiguration(const std::string& prefix,
                                  const std::function<void(const std::string& dir)>& writeProfile, char** argv);

}  // namespace kor::bench
