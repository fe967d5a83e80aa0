// applauncher-notarize: a signed bundle notarized by Apple's notary
// service and its ticket stapled, from any machine.
#include <string>
#include <vector>

#include "Notarize.h"
#include "NotarizeOptions.h"
#include "ToolOutput.h"

using ToolOutput::write;

int main(int argc, char* argv[]) {
    ToolOutput::setToolName("applauncher-notarize");
    try {
        const Outcome<NotarizeOptions::Request> request =
            NotarizeOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
        if (!request) {
            ToolOutput::report(request.problem());
            return 1;
        }
        if (request->action == NotarizeOptions::Request::ShowHelp) {
            write(stdout, NotarizeOptions::usage());
            return 0;
        }
        if (request->action == NotarizeOptions::Request::ShowVersion) {
            write(stdout, ToolOutput::toolName() + " " VANTREL_VERSION "\n");
            return 0;
        }
        const Outcome<void> done = Notarize::run(*request);
        if (done) return 0;
        ToolOutput::report(done.problem());
    } catch (const std::exception& e) {
        // A library's own exception (memory, JSON) is still one line.
        ToolOutput::report(e.what());
    }
    return 1;
}
