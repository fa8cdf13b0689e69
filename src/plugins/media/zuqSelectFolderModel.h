#pragma once
// The folder tree of the folder selection window, without the window: nodes for the folders of a library
// scanner or of a virtual file system, and the rules that fill them (the whole tree at once, or one level ahead
// while the user opens folders). The window only draws what these nodes hold, so the rules are tested without a
// display.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "engine/zuqScanEngineIntf.h"

class TFolderBase;

// One folder of the picker's tree. The invisible root holds the top level.
struct TSelectFolderNode {
  QString Text;
  QByteArray Icon;                // encoded picture; empty: the window's default folder picture
  TFolderBase* Folder = nullptr;  // the scanner folder it stands for (not owned)
  IVirtualFolderPtr VFolder;      // the virtual folder it stands for
  // Live listing: True once the node's children have been listed.
  bool isLiveFilled = false;
  TSelectFolderNode* Parent = nullptr;
  std::vector<std::unique_ptr<TSelectFolderNode>> Children;

  TSelectFolderNode* Add(std::unique_ptr<TSelectFolderNode> AChild);
  // Sorts the children by their text, ignoring case.
  void SortChildren();
  int Count() const { return static_cast<int>(Children.size()); }
  TSelectFolderNode* Child(int AIndex) const { return Children[static_cast<std::size_t>(AIndex)].get(); }
};

// One node per folder below AFolder, depth first, children in order, texts and icons from the folders. True
// when at least one node was added.
bool FillScannerTree(TSelectFolderNode& AParent, const TFolderBase& AFolder);

// Fills nodes from a virtual file system.
class TSelectFolderFiller {
 public:
  explicit TSelectFolderFiller(IVirtualFSEnumerator* ASource) : Source(ASource) {}

  IVirtualFSEnumerator* Source;
  // The icon of a virtual folder; unset: the active scanner plug-in's icon for it.
  std::function<QByteArray(const IVirtualFolderPtr&)> IconOf;
  // Live listing only. Cancelled: True once the user cancelled or closed the window; SetStatus: the main window's
  // status text (empty clears it); ProcessEvents: lets pending window messages run before a listing.
  std::function<bool()> Cancelled;
  std::function<void(const QString&)> SetStatus;
  std::function<void()> ProcessEvents;
  // Live listing: False lists a folder's children only when it is opened (a source where each listing is a
  // request), instead of one level ahead; its unopened nodes are not yet filled.
  bool LookAhead = true;

  // The whole tree below AFolder (null: the top level) under AParent; every node's children sorted by text,
  // the top level in the source's order. True when the source listed at least one folder.
  bool FillVirtualTree(TSelectFolderNode& AParent, const IVirtualFolderPtr& AFolder);
  // One level below AFolder, and with ADeeper the level below each new node too, so every node shown knows
  // whether it has children before it is opened. Stops adding when the user cancels.
  bool FillVirtualTreeLive(TSelectFolderNode& AParent, const IVirtualFolderPtr& AFolder, bool ADeeper);
  // A node was opened: lists what its children still lack.
  void TreeItemExpanded(TSelectFolderNode& AItem);

 private:
  std::unique_ptr<TSelectFolderNode> NewNode(const IVirtualFolderPtr& AFolder);
  bool IsCancelled() const { return Cancelled && Cancelled(); }
  void Status(const QString& AText) const {
    if (SetStatus) SetStatus(AText);
  }
};
