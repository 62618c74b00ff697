// Extras of the real-board backend (hw.cpp) beyond the primitives of platform.h.
#pragma once

// The request for port rights that the backend makes before its first port access. It returns 0
// when the rights were granted, else an errno value. The default asks the kernel (iopl level 3).
using hw_rights_request_fn = int (*)();
void hw_set_rights_request(hw_rights_request_fn request);

// Whether the port rights have been obtained in this process.
bool hw_port_rights();

// The folder of the kernel's PCI devices, each with its configuration file
// (DIRECTORY/0000:BB:DD.F/config); nullptr: /sys/bus/pci/devices. Files already opened are closed.
void hw_set_pci_root(const char* directory);
