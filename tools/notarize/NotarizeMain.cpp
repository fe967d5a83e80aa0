// applauncher-notarize: a signed bundle notarized by Apple's notary
// service and its ticket stapled, from any machine.
#include <string>
#include <vector>

#include "Notarize.h"
#include "NotarizeOptions.h"
#include "ToolOutput.h"
#include "VtError.h"

using ToolOutput::write;

int main(int argc, char* argv[]) {
    ToolOutput::setToolName("applauncher-notarize");
    try {
        const NotarizeOptions::Request request =
            NotarizeOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
        if (request.action == NotarizeOptions::Request::ShowHelp) {
            write(stdout, NotarizeOptions::usage());
            return 0;
        }
        if (request.action == NotarizeOptions::Request::ShowVersion) {
            write(stdout, ToolOutput::toolName() + " " VANTREL_VERSION "\n");
            return 0;
        }
        Notarize::run(request);
        return 0;
    } catch (const VtErrorBase& e) {
        ToolOutput::report(e.rawMessage());
    } catch (const std::exception& e) {
        // A library's own exception (memory, JSON) is still one line.
        ToolOutput::report(e.what());
    }
    return 1;
}
