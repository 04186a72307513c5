#include "support/runprogram.h"

#include "platform/platform.h"
#include "support/files.h"
#include "support/tempdir.h"

namespace testsupport {

// The program's standard streams are files of a temporary directory of their own, read when it
// has ended: no pipe to keep from filling up, and the same on every system.
Run runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment) {
    using namespace velmaro;
    Run run;
    TempDir streams;
    platform::ProcessSetup setup;
    setup.inputPath = streams.file("in");
    setup.outputPath = streams.file("out");
    setup.errorPath = streams.file("err");
    setup.environment = environment;
    if (!streams.isValid() || !writeFile(setup.inputPath, {})) {
        run.err = "no temporary directory for the streams of " + program;
        return run;
    }
    const platform::ProcessId process = platform::startProcess(program, arguments, setup);
    if (process == platform::noProcess) {
        run.err = "could not start " + program + ": " + platform::reason(platform::lastError());
        return run;
    }
    run.exitCode = platform::waitProcess(process);
    run.out = readFile(setup.outputPath);
    run.err = readFile(setup.errorPath);
    return run;
}

} // namespace testsupport
