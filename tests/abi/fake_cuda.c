/* A stand-in for the optional GPU module, exporting the device-name entry point only. */
__attribute__((visibility("default"))) const char* krcuda_device_name(void) { return "Test Device 0"; }
