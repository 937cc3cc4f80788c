// The analyser program.
#include "analyser/app/AppStartup.h"

int main(int argc, char** argv) {
    CKelvoZeptApp app;
    const int32_t status = app.InitInstance(argc, argv);
    app.ExitInstance();
    return status;
}
