/*
 * Holds a preview's picture and media player, and builds the warning line above a preview.
 * CPreviewImage owns a graphics scene with one pixmap item, puts it on a view it does not own, and
 * refits the scale whenever that view's viewport is resized, through a CResizeWatch event filter.
 * SetView must come before Load for the picture to reach a view, since only Load puts the scene on
 * it. CPreviewPlayer keeps its MediaPlayer by value and lays it into a host widget through a
 * QVBoxLayout that the host ends up owning, so the layout is only tracked through a QPointer. The
 * warning label stays hidden whenever its text is empty.
 */
#include "PreviewHolders.h"

#include <QCoreApplication>
#include <QLabel>

#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

// IsMediaFile splits this on ';'. Each entry keeps its leading dot, so it compares directly with a
// display name's tail taken from its last dot.
const char* const CPreviewPlayer::kMediaExtensions = ".mp3;.wma;.wav;.wmv;.avi;.mpg;.mov";

namespace {

// Calls back whenever the widget it watches changes size.
class CResizeWatch : public QObject {
public:
    explicit CResizeWatch(std::function<void()> fnResized) : m_fnResized(std::move(fnResized)) {}

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Resize)
            m_fnResized();
        // The base filter returns false, so the resize still reaches the viewport and the view
        // lays itself out as usual.
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    std::function<void()> m_fnResized;
};

// Pixels kept free around a fitted picture, so that the view never needs a scroll bar for it.
constexpr int kFitMargin = 2;

} // namespace

CPreviewImage::CPreviewImage() = default;

CPreviewImage::~CPreviewImage()
{
    // The view is held through a QPointer and reads null once destroyed. Otherwise the scene is
    // taken off it before m_pScene frees it, so the view keeps no pointer to a deleted scene.
    if (m_pView && m_pView->scene() == m_pScene.get())
        m_pView->setScene(nullptr);
}

void CPreviewImage::SetView(QGraphicsView* pView)
{
    if (m_pView == pView)
        return;
    // The single resize watcher moves from the old viewport to the new one. It is made once, on
    // the first non-null view, and it calls Fit on this holder for every later resize.
    if (m_pView && m_pResizeWatch)
        m_pView->viewport()->removeEventFilter(m_pResizeWatch.get());
    m_pView = pView;
    if (!m_pView)
        return;
    if (!m_pResizeWatch)
        m_pResizeWatch = std::make_unique<CResizeWatch>([this]() { Fit(); });
    m_pView->viewport()->installEventFilter(m_pResizeWatch.get());
    // The picture is always shown whole: nothing to scroll.
    m_pView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pView->setRenderHint(QPainter::SmoothPixmapTransform);
}

bool CPreviewImage::Load()
{
    QPixmap pixmap;
    // A failed decode returns before the scene is touched, so a picture shown earlier stays on the
    // view while m_bLoaded reads false.
    if (!pixmap.load(m_strPath) || pixmap.isNull()) {
        m_bLoaded = false;
        return false;
    }
    m_bLoaded = true;
    std::unique_ptr<QGraphicsScene> pScene(new QGraphicsScene);
    QGraphicsPixmapItem* pItem = new QGraphicsPixmapItem(pixmap);
    pItem->setTransformationMode(Qt::SmoothTransformation);
    pScene->addItem(pItem);
    pItem->setPos(0, 0);
    pScene->setSceneRect(pItem->boundingRect());
    // The view switches to the new scene before the old one is freed on the next line, so at no
    // moment does it hold a freed scene.
    if (m_pView)
        m_pView->setScene(pScene.get());
    m_pScene = std::move(pScene); // the earlier scene and its item go with it
    m_pItem = pItem;
    Fit();
    return true;
}

void CPreviewImage::Fit()
{
    // Fits only while the view shows this holder's scene, so a view that was handed other content
    // is left alone.
    if (!m_pView || !m_pItem || m_pView->scene() != m_pScene.get())
        return;
    const QSizeF picture = m_pItem->boundingRect().size();
    const QSize room = m_pView->viewport()->size() - QSize(kFitMargin, kFitMargin);
    if (picture.isEmpty() || room.width() <= 0 || room.height() <= 0)
        return;
    // Example: a 402 x 302 viewport leaves room 400 x 300. An 800 x 400 picture gives min(1, 0.5,
    // 0.75) = 0.5, while a 200 x 100 picture stays at 1, because the factor is capped at 1.
    m_dScale = std::min({1.0, room.width() / picture.width(), room.height() / picture.height()});
    m_pView->setTransform(QTransform::fromScale(m_dScale, m_dScale));
    m_pView->centerOn(m_pItem);
}

void CPreviewImage::Clear()
{
    // Detaches the scene the same way as the destructor, then puts every picture field back to its
    // state after construction, so Scale reads 1 again.
    if (m_pView && m_pView->scene() == m_pScene.get())
        m_pView->setScene(nullptr);
    m_pItem = nullptr;
    m_pScene.reset();
    m_dScale = 1.0;
    m_bLoaded = false;
}

CPreviewPlayer::CPreviewPlayer() : m_strExtensions(QString::fromLatin1(kMediaExtensions))
{
}

CPreviewPlayer::~CPreviewPlayer()
{
    // Playback stops before the player widget is destroyed along with this holder.
    m_player.stopMedia();
    // The host may outlive this holder: take the player out of the host's layout first.
    delete m_pLayout;
}

void CPreviewPlayer::LayoutPlayer()
{
    // A host takes one layout: the one made by an earlier call goes first.
    delete m_pLayout;
    m_pLayout = new QVBoxLayout;
    m_player.show();
    m_pLayout->addWidget(&m_player, 0);
    // QWidget::setLayout does not replace a layout a widget already has, which is why the old one
    // is deleted first. Without a host, the new layout stays in m_pLayout until a later call or
    // the destructor deletes it.
    if (m_pHost)
        m_pHost->setLayout(m_pLayout);
}

void CPreviewPlayer::ShowPlayer(bool bShow)
{
    // Hiding also deletes the layout, which takes it off the host, so the host can take a new
    // layout on the next show.
    if (!bShow) {
        m_player.hide();
        delete m_pLayout;
        m_pLayout = nullptr;
        return;
    }
    if (!m_pLayout)
        m_pLayout = new QVBoxLayout;
    m_player.show();
    // Checked so that repeated shows never add the player to the same layout twice.
    if (m_pLayout->indexOf(&m_player) < 0)
        m_pLayout->addWidget(&m_player);
    if (m_pHost && m_pHost->layout() != m_pLayout)
        m_pHost->setLayout(m_pLayout);
}

void CPreviewPlayer::Play()
{
    m_player.setKeepSize(false);
    // With no path set, Play only shows the player and starts nothing.
    if (!m_strPath.isEmpty()) {
        m_player.setDisplayName(m_strDisplayName);
        m_player.startFile(m_strPath);
    }
    m_player.show();
}

void CPreviewPlayer::Stop()
{
    m_player.stopMedia();
}

void CPreviewPlayer::SetFileInfo(const QString& strPath, const QString& strDisplayName)
{
    m_strPath = strPath;
    m_strDisplayName = strDisplayName;
}

bool CPreviewPlayer::IsMediaFile()
{
    // Recomputed on every call and cached for IsMedia. The extension starts at the last dot:
    // "clip.final.MP3" gives ".MP3", which matches ".mp3". A name without a dot is never media.
    m_bIsMedia = false;
    const int nDot = m_strDisplayName.lastIndexOf('.');
    if (nDot >= 0) {
        const QString strExt = m_strDisplayName.mid(nDot);
        for (const QString& strMedia : m_strExtensions.split(';'))
            if (strExt.compare(strMedia, Qt::CaseInsensitive) == 0)
                m_bIsMedia = true;
    }
    return m_bIsMedia;
}

QLabel* NewContentWarningLabel(QWidget* pParent)
{
    QLabel* pLabel = new QLabel(pParent);
    pLabel->setObjectName("labelContentWarning");
    pLabel->setWordWrap(true);
    // Plain text, so a warning string is never read as rich-text markup.
    pLabel->setTextFormat(Qt::PlainText);
    // As tall as its text: the preview below keeps the room.
    pLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    pLabel->setStyleSheet("QLabel#labelContentWarning{background-color: rgb(255, 236, 179); color: rgb(120, 0, 0); "
                          "border: 1px solid rgb(176, 0, 0); padding: 4px;}");
    pLabel->hide();
    return pLabel;
}

void ShowContentWarning(QLabel* pLabel, const QString& strWarning)
{
    if (pLabel == nullptr)
        return;
    // A null label is ignored. An empty warning clears and hides the label, so it only takes room
    // while it has something to say.
    if (strWarning.isEmpty()) {
        pLabel->clear();
        pLabel->hide();
        return;
    }
    pLabel->setText(QCoreApplication::translate("PreviewHolders", "Warning: %1").arg(strWarning));
    pLabel->show();
}
