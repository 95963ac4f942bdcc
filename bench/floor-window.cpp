// What any window with text and a network connection costs before it does anything: one label, one field
// and one TCP socket. Measured beside the bare window, it shows how much of the program's start and memory
// comes with text and QtNetwork alone.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTcpSocket>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor window"));
    auto* label = new QLabel(QStringLiteral("Login:"), &window);
    label->move(8, 13);
    auto* field = new QLineEdit(&window);
    field->setGeometry(56, 8, 81, 21);
    QTcpSocket socket;
    window.show();
    return app.exec();
}
