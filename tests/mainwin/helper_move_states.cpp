// Starts as the program does up to the move of the calculator's states out of
// the settings file, and makes that move: says "moving" before it and "moved"
// after, so that a test can kill it anywhere in between.
//
// helper_move_states <program folder>

#include "mainwin/calc_link.h"
#include "storage/paths.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    storage::override_app_dir(QString::fromLocal8Bit(argv[1]));
    QCoreApplication app(argc, argv);
    std::cout << "moving" << std::endl;
    mainwin::move_calc_states();
    std::cout << "moved" << std::endl;
    return 0;
}
