// The Quillfern executable.
#include "app/qt/Application.h"

int main(int argc, char** argv) { return quillfern::runApplication(argc, argv); }
