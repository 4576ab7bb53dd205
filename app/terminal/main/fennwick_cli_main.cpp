// fennwick-cli: the terminal front end (see fennwick-cli --help).
#include <string>
#include <vector>

#include "app/terminal/cli_verbs.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return fennwick::cli::CliMain(arguments);
}
