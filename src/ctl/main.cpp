// velmoractl: the processor and the preset bank from the command line.
#include <iostream>

#include "ctl/ctl.h"
#ifdef VELMORA_PANEL_CLIENT
#include "ctl/panelclient.h"
#endif
#include "hid/hidraw.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::unique_ptr<hid::Bus> bus;
    // The bus is made only for the device commands: bank commands need no udev.
    if (!args.empty() && (args[0] == "status" || args[0] == "apply")) bus = hid::CreateHidrawBus();
    ctl::Environment env;
    env.bus = bus.get();
#ifdef VELMORA_PANEL_CLIENT
    // Only the commands that reach the processor or change a bank look for a running panel.
    std::unique_ptr<ctl::Panel> panel;
    const bool mayUsePanel = !args.empty() && (args[0] == "status" || args[0] == "apply" ||
                                               args[0] == "bank" || args[0] == "quit");
    if (mayUsePanel && !ctl::WantsDirect(args)) panel = ctl::FindPanel();
    env.panel = panel.get();
#endif
    return ctl::Run(args, std::cin, std::cout, std::cerr, env);
}
