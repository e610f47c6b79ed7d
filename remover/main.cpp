/*
 * Starts the platform, refuses any argument with exit code 2 before a deletion, and otherwise
 * removes the tree.
 */
#include <cstdio>
#include <string>

#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/start.h"
#include "remover/remover.h"

int main(int argc, char** argv) {
  platform::Start(argc, argv);
  if (rt::ParamCount() > 0) {
    // It takes no arguments: any (--help too) is a question, not a go-ahead.
    const std::string tree = std::string(1, dos::CurrentDrive()) + ":\\VELTA";
    std::fprintf(stderr,
                 "usage: remover\n"
                 "Deletes %s (the tree \\VELTA of the current drive) with every file and directory in it.\n"
                 "It takes no arguments; nothing was deleted.\n",
                 tree.c_str());
    rt::Halt(2);
  }
  // A failed deletion ends the program inside this call, so exit code 0 means the walk finished.
  remover::RemoveTree("\\VELTA");
  rt::Halt(0);
}
