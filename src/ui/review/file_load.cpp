#include "ui/review/file_load.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace ui
{
namespace
{

constexpr int kLoadPollMs = 50;

} // namespace

FileLoad::FileLoad(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Review_Progress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Review_CancelLoad"));
    layout->addWidget(new QLabel(QStringLiteral("Loading:"), this));
    layout->addWidget(progress_, 1);
    layout->addWidget(cancel);
    hide();
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (loader_)
            loader_->cancel();
    });
    poll_.setInterval(kLoadPollMs);
    connect(&poll_, &QTimer::timeout, this, &FileLoad::poll);
}

FileLoad::~FileLoad() = default;

void FileLoad::start(const QString& path, const core::MeasurementColumns& columns, Done done)
{
    abandon();
    done_ = std::move(done);
    progress_->setValue(0);
    show();
    loader_ = std::make_unique<core::RecordingLoader>(path, columns);
    loader_->start();
    poll_.start();
}

void FileLoad::abandon()
{
    poll_.stop();
    loader_.reset();
    done_ = nullptr;
    hide();
}

void FileLoad::poll()
{
    if (!loader_)
        return;
    progress_->setValue(int(loader_->progress() * 1000));
    if (!loader_->finished())
        return;
    core::LoadResult result = loader_->take();
    const Done done = std::move(done_);
    abandon();
    done(std::move(result));
}

} // namespace ui

#include "moc_file_load.cpp"
