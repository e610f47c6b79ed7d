/*
 * Run bare, deletes the tree \VELTA of the DOS current drive; given arguments, it prints its
 * version or usage and deletes nothing.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/host_causes.h"
#include "platform/rt/out_text.h"
#include "platform/rt/runtime.h"
#include "platform/start.h"
#include "remover/remover.h"

int main(int argc, char** argv) {
  platform::Start(argc, argv);
  // Counts only when alone: "--version x" gives two parameters, so it gets the usage text and exit
  // code 2.
  if (rt::ParamCount() == 1 && rt::ParamStr(1) == "--version") {
    out::Line(stdout, "remover " + std::string(remover::kVersion));
    rt::Halt(0);
  }
  if (rt::ParamCount() > 0) {
    // It takes no arguments: any (--help too) is a question, not a go-ahead.
    const std::string tree = std::string(1, dos::CurrentDrive()) + ":\\VELTA";
    const std::string host = dos::HostPathOf(tree);
    out::Line(stderr, "usage: remover");
    out::Line(stderr, "Deletes " + tree + (host.empty() ? std::string() : ", here " + host) +
                          " (the tree \\VELTA of the current drive) with every file and directory in it.");
    out::Line(stderr, "The installer does not write \\VELTA unless told to: it installs to \\VELTAV by default.");
    out::Line(stderr, "It takes no arguments; nothing was deleted. remover --version shows the version.");
    rt::Halt(2);
  }
  // A failed deletion ends the program inside this call, with the error's code as exit code, so 0
  // means the tree is gone.
  remover::RemoveTree("\\VELTA");
  rt::Halt(0);
}
