// The application object: runs the main window modally and ends the program when it closes.
#pragma once

namespace hid {
class Bus;
}

class CVelmoraApp {
  public:
    // Looks for the processor on `bus` (null: none). Returns false, so the caller ends the program
    // instead of entering a message loop of its own.
    bool InitInstance(hid::Bus* bus);
};
