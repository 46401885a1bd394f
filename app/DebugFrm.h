// The debug window: the raw traffic the bridge receives, every Rocrail
// message as its XML text in the upper half and every simulator event as one
// line in the lower half. It records while hidden; each memo keeps the newest
// lines only (it grows to 1001 lines, then drops to the newest 900).
//
// The controller calls the two traffic handlers on its reader threads. They
// build the text there and queue the append for the main thread without
// waiting, so a busy window never slows the bridge.
#pragma once

#include <memory>
#include <string>

#include <QWidget>

#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.XML.h"

class QPlainTextEdit;

namespace Ui {
class DebugForm;
}

namespace trellink {

class TRocControl;

class TDebugForm : public QWidget, public TObject {
  Q_OBJECT

 public:
  // Each memo holds at most this many lines before it is trimmed...
  static constexpr int MaxLines = 1000;
  // ...to this many, the newest.
  static constexpr int TrimmedLines = 900;

  explicit TDebugForm(QWidget* Owner = nullptr);
  ~TDebugForm() override;

  // Not owned. Setting a controller hooks the window to its traffic; setting
  // none (or another controller) unhooks it from the previous one.
  TRocControl* RocControl() const { return FRocControl; }
  void SetRocControl(TRocControl* Value);

  // Traffic handlers, called on the controller's reader threads.
  void VXMEvent(TObject* Sender, const TVXMEvent& Event);
  void RocMessage(TObject* Sender, IXMLNode XMLNode);

  QPlainTextEdit* RocMemo() const;
  QPlainTextEdit* VXMMemo() const;

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  // What a queued append needs to find its window: the window clears Form
  // when it goes, on the main thread, where the appends run too.
  struct TTarget {
    TDebugForm* Form;
  };
  enum class TMemo { mmRoc, mmVXM };

  void FormCreate();
  void FormDestroy();
  void FormResize();
  void QueueAppend(TMemo Memo, std::string Text);
  void AppendLine(QPlainTextEdit* Memo, const QString& Text);

  std::unique_ptr<Ui::DebugForm> FUi;
  TRocControl* FRocControl = nullptr;
  std::shared_ptr<TTarget> FTarget;
  // Copied by the reader threads; never reassigned while the window lives.
  const std::weak_ptr<TTarget> FTargetRef;
  bool FPlaced = false;
};

} // namespace trellink
