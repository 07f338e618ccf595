// vornalith-emulator: the instrument's stand-in, for the librarian and its
// tests. Serves until Ctrl-C (or a client's Quit), then tells its clients it
// is quitting.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "emulator/Emulator/Emulator.h"

namespace {

// The type a signal handler may portably write. The handler only sets the flag; all shutdown work
// happens in main, outside signal context.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage() {
  std::cout << "Usage: vornalith-emulator [options]\n"
               "  --address <ip>        address to bind (default 127.0.0.1)\n"
               "  --port <n>            RPC port, notifications on n+1 (default 50000; 0 picks free ports)\n"
               "  --data <folder>       data folder (default $XDG_DATA_HOME/vornalith-emulator)\n"
               "  --generate <n>        add n generated rows to a new sound database (a large library)\n"
               "  --name <text>         DNS-SD service name (default \"Ulda vornalith Emulator\")\n"
               "  --firmware <x.y.z>    firmware version reported (default 1.0.3)\n"
               "  --product-code <code> product code reported (default q47200)\n"
               "  --no-announce         do not announce by DNS-SD\n";
}

std::string DefaultDataFolder() {
  // A variable that is set but empty counts as unset. With neither variable usable, the folder is
  // relative to the current directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/vornalith-emulator";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/vornalith-emulator";
  return "vornalith-emulator-data";
}

}  // namespace

int main(int argc, char** argv) {
  emulator::EmulatorOptions options;
  // Set before the options are read, so that --data overrides it.
  options.data_folder = DefaultDataFolder();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument whatever it looks like, even one starting with "--", and moves i
    // past it so that the loop does not read it as an option. It exits directly because a return
    // would leave only the lambda.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "vornalith-emulator: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--address") {
      options.bind_address = value();
    } else if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      // Refuses text without digits and trailing characters such as "80x". The limit is 65534
      // because notifications use the next port, at most 65535. A number too large for long comes
      // back as the largest long and fails the same check.
      if (end == text.c_str() || *end != '\0' || port < 0 || port > 65534) {
        std::cerr << "vornalith-emulator: bad port " << text << "\n";
        return 2;
      }
      options.rpc_port = static_cast<int>(port);
    } else if (arg == "--data") {
      options.data_folder = value();
    } else if (arg == "--generate") {
      const std::string text = value();
      char* end = nullptr;
      const long long rows = std::strtoll(text.c_str(), &end, 10);
      // The same checks as for the port; a number that overflows is clamped by strtoll and so
      // lands above the limit.
      if (end == text.c_str() || *end != '\0' || rows < 0 || rows > 10000000) {
        std::cerr << "vornalith-emulator: bad row count " << text << "\n";
        return 2;
      }
      options.generated_rows = rows;
    } else if (arg == "--name") {
      options.name = value();
    } else if (arg == "--firmware") {
      options.identity.firmware_version = value();
    } else if (arg == "--product-code") {
      options.identity.product_code = value();
    } else if (arg == "--no-announce") {
      options.announce = false;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      std::cerr << "vornalith-emulator: unknown option " << arg << "\n";
      Usage();
      return 2;
    }
  }

  // Installed before the emulator is built, so a Ctrl-C during startup is remembered: the wait
  // loop then ends at its first test and Stop() still runs.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  try {
    // Lives inside the try block, so when an exception is thrown its destructor has run before the
    // message is printed. Such failures exit with 1, bad options with 2.
    emulator::Emulator instrument(options);
    // Only a warning: the emulator starts all the same.
    if (!instrument.stored_settings_intact()) {
      std::cerr << "vornalith-emulator: warning: stored global settings or calibration data in "
                << instrument.data_folder().string()
                << " were damaged; they were kept with \".damaged\" appended and the defaults are served" << std::endl;
    }
    instrument.Start();
    // Printed after Start(), from the emulator's own endpoints rather than the options, as port 0
    // leaves the choice open. std::endl flushes, so a program reading through a pipe sees the line
    // at once.
    std::cout << "vornalith-emulator \"" << options.name << "\": RPC " << instrument.rpc_endpoint()
              << ", notifications " << instrument.notification_endpoint() << ", data "
              << instrument.data_folder().string() << (instrument.announced() ? ", announced" : "") << std::endl;
    // The handler wakes nobody, so the short wait bounds how long a signal goes unnoticed, to
    // about 200 ms. A client's quit request ends the loop through the return value.
    while (!g_stop && !instrument.WaitForQuitRequest(std::chrono::milliseconds(200))) {
    }
    std::cout << "vornalith-emulator: quitting" << std::endl;
    instrument.Stop();
  } catch (const std::exception& e) {
    std::cerr << "vornalith-emulator: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
