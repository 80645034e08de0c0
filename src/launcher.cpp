// Process entry: everything else lives in the shell.
#include "app/app.h"

int main(int argc, char** argv) {
    return nolu::app::main(argc, argv);
}
