#include <string>
#include <vector>

#include <QApplication>

#include "app/uploader_program.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return kestrum::UploaderProgram().run(std::vector<std::string>(argv, argv + argc));
}
