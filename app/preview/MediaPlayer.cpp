/*
 * Plays media through Phonon: one media object feeds an audio output and a MediaVideoWidget. Play,
 * rewind and forward buttons, seek and volume sliders, a time label, a buffer label, and an info
 * label for tags stand in place of the video when there is none. Sources enter through startFile
 * for a local path, playUrl for an address, or openRamFile, which plays the first address of a
 * list and queues the rest for forward. The media object's signals drive the slots that update
 * buttons, labels, visibility and size, and the buttons call back into the media object. The video
 * widget handles full screen and cursor hiding and sends Space and 0 back to its player's
 * playPause.
 */
#include "MediaPlayer.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>

#include <phonon/SeekSlider>
#include <phonon/VolumeSlider>

#include "MessageTable.h"
#include "Pubic.h"

namespace {

// Keys into the message table for TrMessage.
enum { MSG_MEDIA_PLAYER = 17, MSG_NO_MEDIA = 18, MSG_OPEN_LOCATION = 19, MSG_ENTER_ADDRESS = 20 };

// Tags and names longer than 30 characters keep their first 30, followed by "...".
const int kInfoLimit = 30;
// Every part FormatInfo builds after this opening tag closes it with </font>.
const char* const kHighlight = "<font color=#ffeeaa>";

QString Cut(const QString& strText)
{
    return strText.size() > kInfoLimit ? strText.left(kInfoLimit) + "..." : strText;
}

QString AfterLastSlash(const QString& strPath)
{
    // Only '/' separates. With no slash, lastIndexOf gives -1 and the whole string is kept;
    // "a/b.mp3" gives "b.mp3".
    return strPath.mid(strPath.lastIndexOf('/') + 1);
}

// A duration in milliseconds as h:mm:ss or m:ss. Hours are not wrapped: a damaged file may claim
// a length of days, and that is shown as it is rather than as a smaller, wrong figure.
QString FormatDuration(qint64 nMs, bool bHours)
{
    // For example, 3,725,000 ms is 3725 s, which shows as 1:02:05 with hours. Without hours the
    // hour is dropped, so FormatTime asks for hours whenever the length reaches one hour.
    const qint64 nSeconds = nMs / 1000;
    const qint64 nHours = nSeconds / 3600;
    const int nMinutes = int((nSeconds / 60) % 60);
    const int nSecs = int(nSeconds % 60);
    if (bHours)
        return QString("%1:%2:%3").arg(nHours).arg(nMinutes, 2, 10, QChar('0')).arg(nSecs, 2, 10, QChar('0'));
    return QString("%1:%2").arg(nMinutes).arg(nSecs, 2, 10, QChar('0'));
}

QPushButton* NewButton(QWidget* pParent, QStyle::StandardPixmap icon)
{
    QPushButton* pButton = new QPushButton(pParent);
    pButton->setIcon(pParent->style()->standardIcon(icon));
    pButton->setMinimumSize(34, 28);
    return pButton;
}

} // namespace

// ---------------------------------------------------------------------------------------------

MediaVideoWidget::MediaVideoWidget(MediaPlayer* pPlayer, QWidget* pParent)
    : Phonon::VideoWidget(pParent), m_pPlayer(pPlayer), m_pActionFullScreen(new QAction(this))
{
    m_pActionFullScreen->setText(tr("Full screen"));
    m_pActionFullScreen->setCheckable(true);
    m_pActionFullScreen->setChecked(false);
    // With window context, Alt+Return works anywhere in the video's window. Adding the action to
    // the widget is what makes the shortcut active.
    m_pActionFullScreen->setShortcut(QKeySequence(Qt::ALT + Qt::Key_Return));
    m_pActionFullScreen->setShortcutContext(Qt::WindowShortcut);
    connect(m_pActionFullScreen, &QAction::toggled, this, &MediaVideoWidget::setFullScreen);
    addAction(m_pActionFullScreen);
}

void MediaVideoWidget::setFullScreen(bool bFullScreen)
{
    Phonon::VideoWidget::setFullScreen(bFullScreen);
    // The signal follows the switch, so listeners see the new state.
    emit fullScreenChanged(bFullScreen);
}

void MediaVideoWidget::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    Phonon::VideoWidget::mouseDoubleClickEvent(pEvent);
    // The base handler runs first, and then full screen flips either way.
    setFullScreen(!isFullScreen());
}

void MediaVideoWidget::keyPressEvent(QKeyEvent* pEvent)
{
    // Keys are taken only without modifiers: Space or 0 play or pause, and Escape or Backspace
    // leave full screen. Everything else goes to the base widget.
    if (pEvent->modifiers() == Qt::NoModifier) {
        if (pEvent->key() == Qt::Key_Space || pEvent->key() == Qt::Key_0) {
            m_pPlayer->playPause();
            pEvent->accept();
            return;
        }
        if (pEvent->key() == Qt::Key_Escape || pEvent->key() == Qt::Key_Backspace) {
            setFullScreen(false);
            pEvent->accept();
            return;
        }
    }
    Phonon::VideoWidget::keyPressEvent(pEvent);
}

bool MediaVideoWidget::event(QEvent* pEvent)
{
    switch (pEvent->type()) {
    case QEvent::Close:
        // The video area belongs to its player and cannot be closed on its own.
        pEvent->ignore();
        return true;
    case QEvent::MouseMove:
        // Each mouse move shows the cursor again and falls through to restart the one-second
        // hiding timer. One second after the mouse stops in full screen, the cursor blanks.
        unsetCursor();
        Q_FALLTHROUGH();
    case QEvent::WindowStateChange: {
        const bool bFull = windowState() & Qt::WindowFullScreen;
        {
            // Only mirror the state on the action; toggling it would switch full screen again.
            const QSignalBlocker blocker(m_pActionFullScreen);
            m_pActionFullScreen->setChecked(bFull);
        }
        if (bFull) {
            m_timer.start(1000, this);
        } else {
            m_timer.stop();
            unsetCursor();
        }
        break;
    }
    default:
        break;
    }
    return Phonon::VideoWidget::event(pEvent);
}

void MediaVideoWidget::timerEvent(QTimerEvent* pEvent)
{
    // Only this widget's own timer blanks the cursor; other timers go to the base widget.
    if (pEvent->timerId() == m_timer.timerId())
        setCursor(Qt::BlankCursor);
    Phonon::VideoWidget::timerEvent(pEvent);
}

// ---------------------------------------------------------------------------------------------

MediaPlayer::MediaPlayer() : m_AudioOutput(Phonon::VideoCategory), m_pVideoWidget(new MediaVideoWidget(this))
{
    setWindowTitle(TrMessage(MSG_MEDIA_PLAYER));
    setContextMenuPolicy(Qt::CustomContextMenu);
    m_pVideoWidget->setContextMenuPolicy(Qt::CustomContextMenu);

    // Both icons are kept so stateChanged can swap the play button between them.
    m_playIcon = style()->standardIcon(QStyle::SP_MediaPlay);
    m_pauseIcon = style()->standardIcon(QStyle::SP_MediaPause);

    m_pRewindButton = NewButton(this, QStyle::SP_MediaSkipBackward);
    m_pForwardButton = NewButton(this, QStyle::SP_MediaSkipForward);
    // Forward stays off until a queue exists; forward and openRamFile turn it on or off.
    m_pForwardButton->setEnabled(false);
    m_pPlayButton = NewButton(this, QStyle::SP_MediaPlay);

    m_pSeekSlider = new Phonon::SeekSlider(&m_MediaObject, this);
    m_pTimeLabel = new QLabel(this);
    m_pProgressLabel = new QLabel(this);
    // The volume slider gets its parent when its row's layout is installed on the button panel.
    m_pVolumeSlider = new Phonon::VolumeSlider(&m_AudioOutput);
    m_pVolumeSlider->setFixedWidth(120);

    m_pInfo = new QLabel(this);
    m_pInfo->setMinimumHeight(70);
    m_pInfo->setMargin(2);
    m_pInfo->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_pInfo->setLineWidth(2);
    m_pInfo->setAutoFillBackground(true);
    QPalette palette = m_pInfo->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_pInfo->setPalette(palette);
    // Without an image path the info label keeps only its white text colour.
    const QString strImage = CPubic::GetIniParser().GetImagePath("MainImage");
    if (!strImage.isEmpty())
        m_pInfo->setStyleSheet(QString("border-image:url(%1) ; border-width:3px").arg(strImage));
    m_pInfo->setText(QString("<center>%1</center>").arg(TrMessage(MSG_NO_MEDIA)));

    QVBoxLayout* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(8, 8, 8, 8);

    QHBoxLayout* pButtonRow = new QHBoxLayout;
    pButtonRow->addWidget(m_pRewindButton);
    pButtonRow->addWidget(m_pPlayButton);
    pButtonRow->addWidget(m_pForwardButton);
    pButtonRow->addStretch();
    pButtonRow->addWidget(m_pVolumeSlider);

    QWidget* pSliderPanel = new QWidget;
    QHBoxLayout* pSliderRow = new QHBoxLayout(pSliderPanel);
    pSliderRow->setContentsMargins(0, 0, 0, 0);
    pSliderRow->addWidget(m_pSeekSlider);
    pSliderRow->addWidget(m_pTimeLabel);
    pSliderRow->addWidget(m_pProgressLabel);

    QWidget* pButtonPanel = new QWidget;
    pButtonPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QVBoxLayout* pPanelLayout = new QVBoxLayout(pButtonPanel);
    pPanelLayout->setContentsMargins(0, 0, 0, 0);
    pPanelLayout->addLayout(pButtonRow);
    pPanelLayout->addWidget(pSliderPanel);

    pLayout->addWidget(m_pInfo);
    // The video window is a member widget and stays hidden until a video plays.
    pLayout->addWidget(&m_videoWindow);
    pLayout->addWidget(pButtonPanel);
    pLayout->addLayout(new QHBoxLayout);

    QVBoxLayout* pVideoLayout = new QVBoxLayout(&m_videoWindow);
    pVideoLayout->setContentsMargins(0, 0, 0, 0);
    pVideoLayout->addWidget(m_pVideoWidget);
    m_videoWindow.setMinimumSize(100, 100);
    m_videoWindow.hide();

    // Buttons act on release.
    connect(m_pRewindButton, SIGNAL(released()), this, SLOT(rewind()));
    connect(m_pPlayButton, SIGNAL(released()), this, SLOT(playPause()));
    connect(m_pForwardButton, SIGNAL(released()), this, SLOT(forward()));
    connect(m_pVideoWidget, SIGNAL(customContextMenuRequested(const QPoint&)), this,
            SLOT(showContextMenu(const QPoint&)));
    connect(this, SIGNAL(customContextMenuRequested(const QPoint&)), this, SLOT(showContextMenu(const QPoint&)));
    connect(&m_MediaObject, SIGNAL(metaDataChanged()), this, SLOT(updateInfo()));
    connect(&m_MediaObject, SIGNAL(totalTimeChanged(qint64)), this, SLOT(updateTime()));
    connect(&m_MediaObject, SIGNAL(tick(qint64)), this, SLOT(updateTime()));
    connect(&m_MediaObject, SIGNAL(finished()), this, SLOT(finished()));
    connect(&m_MediaObject, SIGNAL(stateChanged(Phonon::State, Phonon::State)), this,
            SLOT(stateChanged(Phonon::State, Phonon::State)));
    connect(&m_MediaObject, SIGNAL(bufferStatus(int)), this, SLOT(bufferStatus(int)));
    connect(&m_MediaObject, SIGNAL(hasVideoChanged(bool)), this, SLOT(hasVideoChanged(bool)));

    m_pRewindButton->setEnabled(false);
    m_pPlayButton->setEnabled(false);
    // One media object feeds both the audio output and the video widget; only the audio path is
    // kept.
    m_audioOutputPath = Phonon::createPath(&m_MediaObject, &m_AudioOutput);
    Phonon::createPath(&m_MediaObject, m_pVideoWidget);
    resize(minimumSizeHint());
}

MediaPlayer::~MediaPlayer()
{
    // Playback stops before the outputs it feeds are destroyed.
    m_MediaObject.stop();
}

QString MediaPlayer::infoText() const
{
    return m_pInfo->text();
}

QString MediaPlayer::timeText() const
{
    return m_pTimeLabel->text();
}

QString MediaPlayer::progressText() const
{
    return m_pProgressLabel->text();
}

void MediaPlayer::PlaySource(const Phonon::MediaSource& source, const QString& strTitle)
{
    // The window title is the last path component of the file or address.
    setWindowTitle(AfterLastSlash(strTitle));
    m_MediaObject.setCurrentSource(source);
    m_MediaObject.play();
}

void MediaPlayer::startFile(const QString& strPath)
{
    // A plain file name gives a local-file source (a URL would make it a network source and the
    // information label would call it "Url").
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const Phonon::MediaSource source(strPath);
#pragma GCC diagnostic pop
    PlaySource(source, strPath);
}

void MediaPlayer::playUrl(const QString& strUrl)
{
    PlaySource(Phonon::MediaSource(QUrl::fromEncoded(strUrl.toUtf8())), strUrl);
}

void MediaPlayer::stopMedia()
{
    m_MediaObject.stop();
}

void MediaPlayer::playPause()
{
    if (m_MediaObject.state() == Phonon::PlayingState) {
        m_MediaObject.pause();
        return;
    }
    // A finished piece, whose current time equals its total, starts again from the beginning.
    if (m_MediaObject.currentTime() == m_MediaObject.totalTime())
        m_MediaObject.seek(0);
    m_MediaObject.play();
}

void MediaPlayer::rewind()
{
    m_MediaObject.seek(0);
}

void MediaPlayer::forward()
{
    // The next queued source becomes current and the rest is written back. With two queued,
    // forward stays enabled after the first press and turns off after the second.
    QList<Phonon::MediaSource> queue = m_MediaObject.queue();
    if (queue.isEmpty())
        return;
    const Phonon::MediaSource next = queue.takeFirst();
    m_MediaObject.setCurrentSource(next);
    m_MediaObject.setQueue(queue);
    m_pForwardButton->setEnabled(!queue.isEmpty());
    m_MediaObject.play();
}

void MediaPlayer::finished()
{
}

void MediaPlayer::showContextMenu(const QPoint&)
{
}

void MediaPlayer::ResizeToContent()
{
    // A video sizes to its preferred size; audio alone shrinks to the minimum.
    if (m_MediaObject.hasVideo())
        resize(sizeHint());
    else
        resize(minimumSizeHint());
}

void MediaPlayer::ShowError()
{
    // Not a blocking box: a nested event loop inside a media signal could let the preview close
    // and destroy this player while the slot still runs.
    QMessageBox* pBox = new QMessageBox(QMessageBox::Warning, "Phonon Mediaplayer", m_MediaObject.errorString(),
                                        QMessageBox::Close, this);
    // The box deletes itself when closed and, as a child of the player, also goes with it.
    pBox->setAttribute(Qt::WA_DeleteOnClose);
    pBox->open();
}

void MediaPlayer::stateChanged(Phonon::State newState, Phonon::State oldState)
{
    // Resizing happens once, when a source leaves LoadingState, unless m_bKeepSize is set.
    if (oldState == Phonon::LoadingState && !m_bKeepSize) {
        // Sized once the pending layout events have run, without running them from inside the
        // media object's signal.
        QTimer::singleShot(0, this, &MediaPlayer::ResizeToContent);
    }
    switch (newState) {
    case Phonon::LoadingState:
        m_pRewindButton->setEnabled(false);
        break;
    case Phonon::StoppedState:
        // Stopping also leaves full screen, and then shares the paused handling of the buttons.
        if (m_pVideoWidget->isFullScreen())
            m_pVideoWidget->setFullScreen(false);
        Q_FALLTHROUGH();
    case Phonon::PausedState: {
        m_pPlayButton->setIcon(m_playIcon);
        const Phonon::MediaSource::Type type = m_MediaObject.currentSource().type();
        // Play and rewind are enabled only when a usable source is set.
        const bool bValid = type != Phonon::MediaSource::Invalid && type != Phonon::MediaSource::Empty;
        m_pPlayButton->setEnabled(bValid);
        m_pRewindButton->setEnabled(bValid);
        break;
    }
    case Phonon::PlayingState:
        m_pPlayButton->setEnabled(true);
        m_pPlayButton->setIcon(m_pauseIcon);
        // The video window is shown here on playback and hidden only through hasVideoChanged.
        if (m_MediaObject.hasVideo())
            m_videoWindow.show();
        m_pRewindButton->setEnabled(true);
        break;
    case Phonon::BufferingState:
        m_pRewindButton->setEnabled(true);
        break;
    case Phonon::ErrorState:
        // A fatal error disables playback, and any other error pauses. The error box is shown in
        // both cases.
        if (m_MediaObject.errorType() == Phonon::FatalError) {
            m_pPlayButton->setEnabled(false);
            m_pRewindButton->setEnabled(false);
        } else {
            m_MediaObject.pause();
        }
        ShowError();
        break;
    }
}

QString MediaPlayer::FormatTime(qint64 nPosition, qint64 nLength)
{
    // Before a source has loaded its length is reported as -1: it is unknown, like 0.
    nPosition = std::max<qint64>(nPosition, 0);
    nLength = std::max<qint64>(nLength, 0);
    if (nPosition == 0 && nLength == 0)
        return QString();
    const bool bHours = nLength >= 3600 * 1000;
    QString strText = FormatDuration(nPosition, bHours);
    if (nLength != 0)
        strText += " / " + FormatDuration(nLength, bHours);
    return strText;
}

void MediaPlayer::updateTime()
{
    m_pTimeLabel->setText(FormatTime(m_MediaObject.currentTime(), m_MediaObject.totalTime()));
}

void MediaPlayer::bufferStatus(int nPercent)
{
    // Full buffering clears the label; 45 shows "(45%)".
    if (nPercent == 100)
        m_pProgressLabel->setText(QString());
    else
        m_pProgressLabel->setText(QString("(%1%)").arg(nPercent));
}

QString MediaPlayer::FormatInfo(const QString& strTitle, const QString& strArtist, int nBitrate,
                                const QString& strFileName, bool bUrl, const QString& strDisplayName)
{
    // Names and tags come from a damaged disk: they are shown as text, never read as markup.
    QString strTitlePart;
    if (!strTitle.isEmpty()) {
        // A title tag wins over the name, and the artist and bitrate parts follow when present. A
        // bitrate of 128000 shows as "128kbit"; the division truncates, so 1500 shows as "1kbit".
        strTitlePart = "Title: " + QString(kHighlight) + Cut(strTitle).toHtmlEscaped() + "<br></font>";
    } else if (!strFileName.isEmpty()) {
        // A network source has no found file behind it: it is named by its address.
        const QString strName = bUrl || strDisplayName.isEmpty() ? strFileName : Cut(strDisplayName);
        strTitlePart = QString(bUrl ? "Url: " : "File: ") + kHighlight + strName.toHtmlEscaped() + "</font>";
    }
    QString strArtistPart;
    if (!strArtist.isEmpty())
        strArtistPart = "Artist:  " + QString(kHighlight) + Cut(strArtist).toHtmlEscaped() + "</font>";
    QString strBitratePart;
    if (nBitrate != 0)
        strBitratePart = "<br>Bitrate:  " + QString(kHighlight) + QString::number(nBitrate / 1000) + "kbit</font>";
    return strTitlePart + strArtistPart + strBitratePart;
}

void MediaPlayer::updateInfo()
{
    // This gives the first value of a tag, or an empty text when the tag is absent.
    const auto First = [this](Phonon::MetaData key) {
        const QStringList values = m_MediaObject.metaData(key);
        return values.isEmpty() ? QString() : values.first();
    };
    const Phonon::MediaSource source = m_MediaObject.currentSource();
    const bool bUrl = source.type() == Phonon::MediaSource::Url;
    const QString strFileName = bUrl ? source.url().toString() : Cut(AfterLastSlash(source.fileName()));
    QString strTitle = First(Phonon::TitleMetaData);
    // With no title tag the playback library reports the file's own name as the title; for a
    // preview that is the temporary file, so it is no title at all.
    if (!bUrl && strTitle == AfterLastSlash(source.fileName()))
        strTitle.clear();
    // A missing BITRATE entry yields an empty value, which converts to 0, so no bitrate part is
    // shown.
    const int nBitrate = m_MediaObject.metaData(QStringLiteral("BITRATE")).value(0).toInt();
    m_pInfo->setText(
        FormatInfo(strTitle, First(Phonon::ArtistMetaData), nBitrate, strFileName, bUrl, m_strDisplayName));
}

void MediaPlayer::hasVideoChanged(bool bHasVideo)
{
    // The info label and the video area take turns in the same place.
    m_pInfo->setVisible(!bHasVideo);
    m_videoWindow.setVisible(bHasVideo);
}

void MediaPlayer::setSaturation(int nValue)
{
    // Slider values are scaled by 1/8: 8 gives 1.0 and -4 gives -0.5. The contrast, hue and
    // brightness setters below scale the same way.
    m_pVideoWidget->setSaturation(nValue * 0.125);
}

void MediaPlayer::setContrast(int nValue)
{
    m_pVideoWidget->setContrast(nValue * 0.125);
}

void MediaPlayer::setHue(int nValue)
{
    m_pVideoWidget->setHue(nValue * 0.125);
}

void MediaPlayer::setBrightness(int nValue)
{
    m_pVideoWidget->setBrightness(nValue * 0.125);
}

void MediaPlayer::openUrl()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("BrowserMainWindow"));
    // The last accepted address is offered as the default, and it is replaced only when a
    // non-empty address is accepted.
    const QString strLast = settings.value("location").toString();
    bool bOk = false;
    const QString strUrl = QInputDialog::getText(this, TrMessage(MSG_OPEN_LOCATION), TrMessage(MSG_ENTER_ADDRESS),
                                                 QLineEdit::Normal, strLast, &bOk);
    if (bOk && !strUrl.isEmpty()) {
        playUrl(strUrl);
        settings.setValue("location", strUrl);
    }
}

void MediaPlayer::openRamFile()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("BrowserMainWindow"));
    // The dialog starts at the first file picked last time.
    const QStringList files = QFileDialog::getOpenFileNames(this, QString(), settings.value("openRamFile").toString(),
                                                            tr("RAM files (*.ram)"));
    if (files.isEmpty())
        return;
    QList<QUrl> list;
    for (const QString& strFile : files) {
        QFile file(strFile);
        // Files that cannot be opened and blank lines are skipped. Each other line is trimmed and
        // read as an encoded address, and invalid ones are dropped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty())
                continue;
            const QUrl url = QUrl::fromEncoded(line);
            if (url.isValid())
                list.append(url);
        }
    }
    if (!list.isEmpty()) {
        // The old queue is cleared, the first address is played, and the rest are queued for
        // forward.
        m_MediaObject.clearQueue();
        playUrl(QString::fromUtf8(list.first().toEncoded()));
        for (int i = 1; i < list.size(); ++i)
            m_MediaObject.enqueue(Phonon::MediaSource(list[i]));
        m_MediaObject.play();
    }
    m_pForwardButton->setEnabled(!m_MediaObject.queue().isEmpty());
    // The first chosen file is remembered even when it held no usable address.
    settings.setValue("openRamFile", files.first());
}
