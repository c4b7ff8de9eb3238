/*
 * Creates the QApplication first, since widgets need one, then installs the style and runs the
 * uploader.
 */
#include <string>
#include <vector>

#include <QApplication>

#include "app/uploader_program.h"
#include "ui/view_style.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kestrum::ViewStyle::install(application);
    return kestrum::UploaderProgram().run(std::vector<std::string>(argv, argv + argc));
}
