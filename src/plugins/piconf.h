// The "Filters" window: choose, order and configure the applied filters. "Found:" holds
// the plug-ins that are not applied, "Applied:" is the filter chain, first entry first.
#pragma once

#include <QListWidget>
#include <QWidget>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TMain;
class TPlugInInfo;

// A list box that tells when the user, not the program, selects an entry: a mouse click on
// an entry (also the one already selected), or a key that changes the selection.
class TPlugInListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TPlugInListBox(QWidget* parent = nullptr);

signals:
    void userSelected();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class TPIConfForm : public QWidget {
    Q_OBJECT
public:
    explicit TPIConfForm(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QListWidget* Found;
    QListWidget* Used;
    QPushButton* ToLeft;
    QPushButton* AllToLeft;
    QPushButton* ToRight;
    QPushButton* AllToRight;
    QToolButton* LeftUp;
    QToolButton* LeftDown;
    QToolButton* ConfigLeft;
    QToolButton* RightUp;
    QToolButton* RightDown;
    QToolButton* ConfigRight;
    QPlainTextEdit* Desc;
    QPushButton* BitBtn1;

    // Set by the main window at its first showing, just before the plug-ins are loaded.
    TMain* MainWin = nullptr;

    void FoundClick();
    void UsedClick();
    void ConfigLeftClick();
    void ConfigRightClick();
    void ToLeftClick();
    void AllToLeftClick();
    void ToRightClick();
    void AllToRightClick();
    void LeftUpClick();
    void LeftDownClick();
    void RightUpClick();
    void RightDownClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowDescription(QListWidget* list);
    void Configure(QListWidget* list);
    TPlugInInfo* PlugInOfSelection(QListWidget* list) const;
};

extern TPIConfForm* PIConfForm;

// Opens the "Filter configuration" dialog modally for info and, on OK, stores the new
// settings in info->Config. Given no record, does nothing.
void ConfigurePlugIn(TPlugInInfo* info);

// An entry carries the exact bytes of the name the plug-in reported, so that a name that
// is not valid UTF-8 still finds its plug-in; the entry shows it decoded.
void AddPlugInEntry(QListWidget* list, const std::string& name);
// The name bytes an entry stands for (its text as UTF-8 when it carries none).
std::string PlugInEntryName(const QListWidgetItem* item);
