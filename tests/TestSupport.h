#pragma once

// Shared by the widget and session tests: answers the program's boxes and reaches the window's controls.

#include "app/mainUnit.h"
#include "app/MessageBoxes.h"
#include "app/MessageEdit.h"

#include <functional>
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
    QString details;
};

// Records every box the program shows and closes it from inside the box's own event loop: with the button
// captioned `answer` when the box has one ("Ja" to a question), else with its default button (OK, or
// "Nein"). whileOpen runs first, inside that loop: what happens while a box is open is tested there. With
// holdOpen set, the box stays open until closeOpenBox().
class BoxWatcher : public QObject
{
public:
    BoxWatcher()
    {
        connect(kovasim::BoxNotifier::instance(), &kovasim::BoxNotifier::boxShown, this,
                [this](QMessageBox* box) { onShown(box); });
    }

    QList<ShownBox> boxes;
    bool holdOpen = false;
    QString answer;
    std::function<void(QMessageBox*)> whileOpen;
    QPointer<QMessageBox> openBox;

    QStringList texts() const
    {
        QStringList all;
        for (const ShownBox& box : boxes)
            all << box.text;
        return all;
    }

    void closeOpenBox()
    {
        if (!openBox)
            return;
        for (QAbstractButton* button : openBox->buttons()) {
            if (QString(button->text()).remove(QLatin1Char('&')) == answer) {
                button->click();
                return;
            }
        }
        openBox->defaultButton()->click();
    }

private:
    void onShown(QMessageBox* box)
    {
        QStringList buttons;
        for (QAbstractButton* button : box->buttons())
            buttons << button->text(); // as shown, with the "&" that marks the key of an Alt+ shortcut
        boxes << ShownBox{box->windowTitle(), box->text(), box->icon(), buttons, box->detailedText()};
        openBox = box;
        if (whileOpen)
            whileOpen(box);
        if (!holdOpen)
            closeOpenBox();
    }
};

// The window's controls, found by their names as a user's tools would find them.
struct FormControls
{
    explicit FormControls(kovasim::TMainForm& form)
        : UN(form.findChild<QLineEdit*>(QStringLiteral("UN"))),
          PW(form.findChild<QLineEdit*>(QStringLiteral("PW"))),
          PreNr(form.findChild<QLineEdit*>(QStringLiteral("PreNr"))),
          ToNr(form.findChild<QLineEdit*>(QStringLiteral("ToNr"))),
          NrBox(form.findChild<QComboBox*>(QStringLiteral("NrBox"))),
          Memo(form.findChild<kovasim::MessageEdit*>(QStringLiteral("Memo"))),
          SendBtn(form.findChild<QPushButton*>(QStringLiteral("SendBtn")))
    {
    }

    void fill(const QString& login, const QString& password, const QString& prefix, const QString& number,
              const QString& message = QString())
    {
        UN->setText(login);
        PW->setText(password);
        PreNr->setText(prefix);
        ToNr->setText(number);
        Memo->setPlainText(message);
    }

    // The recent recipients as the list shows them, the top entry first.
    QStringList recipients() const
    {
        QStringList entries;
        for (int i = 0; i < NrBox->count(); ++i)
            entries << NrBox->itemText(i);
        return entries;
    }

    QLineEdit* UN;
    QLineEdit* PW;
    QLineEdit* PreNr;
    QLineEdit* ToNr;
    QComboBox* NrBox;
    kovasim::MessageEdit* Memo;
    QPushButton* SendBtn;
};
