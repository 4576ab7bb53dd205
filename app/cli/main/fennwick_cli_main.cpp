// fennwick-cli: the terminal front end (see fennwick-cli --help).
#include <string>
#include <vector>

#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"

int main(int argc, char** argv) {
    return fennwick::cli::CliMain(fennwick::cli::ProgramArguments(argc, argv));
}
