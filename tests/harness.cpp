/*
 * Gives each driver test a simulated driver with drives D, E and F present, started before the
 * library loads.
 */
#include "harness.h"

Library::Library() : module_(LoadLibraryA("RUREVOV.DLL")) {}

Library::~Library() { Unload(); }

void Library::Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    // Cleared so that the destructor frees nothing after an explicit Unload.
    module_ = nullptr;
}

void *Library::Address(const char *name) const {
    void *address = reinterpret_cast<void *>(GetProcAddress(module_, name));
    if (address == nullptr) ADD_FAILURE() << "RUREVOV.DLL does not export " << name;
    return address;
}

void DriverTest::SetUp() {
    ASSERT_TRUE(sim.Start()) << "the relay driver does not serve";
    sim.With([](korsim::SimWorld &world) {
        for (char letter : {'D', 'E', 'F'}) world[letter].present = true;
    });
}

void DriverTest::Load() {
    // The new module reference is taken before the old one is dropped, so a repeated Load does not
    // reinitialize the DLL.
    library.reset(new Library());
    ASSERT_TRUE(library->Loaded());
}

void DriverTest::TearDown() {
    // Unloads while the simulated driver still serves.
    library.reset();
    sim.Stop();
}
