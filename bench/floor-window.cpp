// The yardstick for the program's start and memory: what any window with text and a network connection
// costs before it does anything, one label, one field and one TCP socket. What the program takes beyond it
// is its own.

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
