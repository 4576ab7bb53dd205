// fennwick-cli: the terminal front end (see fennwick-cli --help).
#include <string>
#include <vector>

#include "app/terminal/cli_verbs.h"
#include "app/terminal/console.h"

int main(int argc, char** argv) {
    return fennwick::cli::CliMain(fennwick::cli::ProgramArguments(argc, argv));
}
