// One copy per user: the first copy listens on a local socket in the user's
// runtime folder; a second copy hands its file over through it and ends.
// The socket is user-only, and the first copy takes exactly one request per
// connection: the absolute path of an existing regular file.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace hm {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& socketPath, QObject* parent = nullptr);
    // Whether a first copy answers on the socket.
    bool otherRunning() const;
    // Sends `path` to the first copy; true when it was delivered.
    bool sendPath(const QString& path) const;
    // Starts serving as the first copy (a stale socket left by a crash is removed).
    bool listen();
    QString socketPath() const { return path_; }
signals:
    void openRequested(const QString& path);

private:
    QString path_;
    QLocalServer server_;
};

// What a copy that finds another one running does with its command line:
// hands the file over and returns 0, or shows 8222 (no file) or 8231 (a file
// that does not exist) and returns 0 as well; the copy then ends.
int SI_HandOver(const SingleInstance& si, const QString& file);

}  // namespace hm
