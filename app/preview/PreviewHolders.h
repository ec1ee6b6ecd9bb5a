// The two small holders both preview views use: a picture in a graphics view, and the test of a
// found file's name that decides whether it is played as media.
#pragma once

#include <QGraphicsView>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <memory>

#include "MediaPlayer.h"

class QGraphicsPixmapItem;
class QGraphicsScene;
class QLabel;

// The line above a preview that says why the file's bytes may not be its own (or that it was cut
// short): "labelContentWarning", hidden while it has nothing to say.
QLabel* NewContentWarningLabel(QWidget* pParent);
void ShowContentWarning(QLabel* pLabel, const QString& strWarning);

// A picture shown whole in a graphics view: scaled down to the view's size (never up), its
// aspect kept, and fitted again whenever the view changes size.
class CPreviewImage {
public:
    CPreviewImage();
    ~CPreviewImage();
    CPreviewImage(const CPreviewImage&) = delete;
    CPreviewImage& operator=(const CPreviewImage&) = delete;

    void SetPath(const QString& strPath) { m_strPath = strPath; }
    void SetView(QGraphicsView* pView);
    // Decodes the file by its content (the temporary name ends in ".tmp"); false for no picture.
    bool Load();
    bool IsLoaded() const { return m_bLoaded; }
    // Takes the picture off the view and frees it.
    void Clear();
    // Scales the picture to the view's present size: the factor is at most 1.
    void Fit();
    // The factor the picture is drawn at (1 with no picture).
    double Scale() const { return m_dScale; }

private:
    QString m_strPath;
    QPointer<QGraphicsView> m_pView;
    std::unique_ptr<QGraphicsScene> m_pScene;
    QGraphicsPixmapItem* m_pItem = nullptr;  // owned by the scene
    std::unique_ptr<QObject> m_pResizeWatch; // fits the picture again when the view's area changes
    double m_dScale = 1.0;
    bool m_bLoaded = false;
};

// The media player of a preview view, laid into a host widget of that view.
class CPreviewPlayer {
public:
    static const char* const kMediaExtensions; // ".mp3;.wma;.wav;.wmv;.avi;.mpg;.mov"

    CPreviewPlayer();
    ~CPreviewPlayer();
    CPreviewPlayer(const CPreviewPlayer&) = delete;
    CPreviewPlayer& operator=(const CPreviewPlayer&) = delete;

    void SetFileInfo(const QString& strPath, const QString& strDisplayName);
    void SetHost(QWidget* pHost) { m_pHost = pHost; }
    // True when the display name's extension is exactly one of the media extensions (any case).
    bool IsMediaFile();
    bool IsMedia() const { return m_bIsMedia; }
    void LayoutPlayer();
    void ShowPlayer(bool bShow);
    // Plays the temporary file under the found file's name.
    void Play();
    void Stop();
    MediaPlayer& Player() { return m_player; }

private:
    QString m_strPath;
    QString m_strDisplayName;
    QString m_strExtensions;
    bool m_bIsMedia = false;
    QWidget* m_pHost = nullptr;
    QPointer<QVBoxLayout> m_pLayout; // set on the host, which deletes the layout it holds
    MediaPlayer m_player;
};
