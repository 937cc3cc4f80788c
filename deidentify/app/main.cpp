#include "deidentify/app/VeshmarApp.h"

int main(int argc, char** argv) {
    CVeshmarApp app;
    return app.InitInstance(argc, argv);
}
