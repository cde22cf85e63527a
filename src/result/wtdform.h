// The "Download Complete" window: save, open or locate the downloaded file.
#pragma once

#include <QWidget>
#include <string>

class TWTD : public QWidget {
    Q_OBJECT
public:
    explicit TWTD(QWidget* parent = nullptr);

    // Full path of the downloaded file the window works on.
    std::string DownloadFile;
};

extern TWTD* WTD;
