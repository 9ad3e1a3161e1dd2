#pragma once

// --list-devices: prints every HID device the program sees, one a line, and
// returns the exit status. Needs no display; with `simulate` it lists the
// simulated bus of demo mode.
int listDevicesAndExit(int argc, char** argv, bool simulate);
