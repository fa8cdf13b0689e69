/*
 * Builds the picker's folder tree from two sources. FillScannerTree copies a scanner's folder tree
 * recursively. TSelectFolderFiller lists a virtual file system through its enumerator, either all
 * at once (FillVirtualTree) or on demand (FillVirtualTreeLive, driven by TreeItemExpanded as the
 * user opens nodes). Each node owns its children by unique_ptr and points back to its parent, and
 * isLiveFilled records which nodes have already been listed so that an expansion does not list a
 * level twice.
 */
#include "plugins/media/zuqSelectFolderModel.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/zuqTranslate.h"
#include "plugins/media/zuqScannerBase.h"

// Returns the raw pointer of the stored child; it stays valid when Children grows, because the
// vector moves only the unique_ptrs and never the nodes themselves.
TSelectFolderNode* TSelectFolderNode::Add(std::unique_ptr<TSelectFolderNode> AChild) {
  AChild->Parent = this;
  Children.push_back(std::move(AChild));
  return Children.back().get();
}

// A stable sort, so children whose texts differ only in case keep the order in which they were
// added.
void TSelectFolderNode::SortChildren() {
  std::stable_sort(Children.begin(), Children.end(), [](const auto& A, const auto& B) {
    return A->Text.compare(B->Text, Qt::CaseInsensitive) < 0;
  });
}

// Recurses once per folder level and sorts nothing, so nodes keep the scanner's child order; the
// result only says whether AFolder itself had children.
bool FillScannerTree(TSelectFolderNode& AParent, const TFolderBase& AFolder) {
  bool Added = false;
  for (int I = 0; I < AFolder.ChildCount(); ++I) {
    TFolderBase* F = AFolder.GetChild(I);
    auto Node = std::make_unique<TSelectFolderNode>();
    Node->Text = F->FName;
    Node->Icon = F->FIcon;
    Node->Folder = F;
    FillScannerTree(*AParent.Add(std::move(Node)), *F);
    Added = true;
  }
  return Added;
}

// An IconOf callback takes precedence; without it and without an active scanner plug-in the icon
// stays empty.
std::unique_ptr<TSelectFolderNode> TSelectFolderFiller::NewNode(const IVirtualFolderPtr& AFolder) {
  auto Node = std::make_unique<TSelectFolderNode>();
  Node->Text = AFolder->DisplayName();
  Node->VFolder = AFolder;
  if (IconOf) {
    Node->Icon = IconOf(AFolder);
  } else if (IScannerPluginPtr Plugin = GetActiveScannerPlugin()) {
    Node->Icon = Plugin->GetIconOrThumbnail(AFolder, true);
  }
  return Node;
}

bool TSelectFolderFiller::FillVirtualTree(TSelectFolderNode& AParent, const IVirtualFolderPtr& AFolder) {
  if (!Source) return false;
  // With a list of its own, not by recursion: however deep the source nests, the stack stays the same.
  bool Any = false;
  // Pairs of (node to fill, folder to list), taken from the back, so the walk is depth first;
  // Filled collects every node created so that their children are sorted once the whole tree
  // exists.
  std::vector<std::pair<TSelectFolderNode*, IVirtualFolderPtr>> Pending{{&AParent, AFolder}};
  std::vector<TSelectFolderNode*> Filled;
  while (!Pending.empty()) {
    auto [Parent, Folder] = std::move(Pending.back());
    Pending.pop_back();
    const TVirtualFolderList List = Source->GetVirtualSubFolders(Folder);
    // Only the first pair has AParent as its node, so Any reflects the top-level listing alone.
    if (Parent == &AParent) Any = !List.empty();
    for (const IVirtualFolderPtr& F : List) {
      if (!F) continue;
      TSelectFolderNode* Node = Parent->Add(NewNode(F));
      Filled.push_back(Node);
      Pending.emplace_back(Node, F);
    }
  }
  // AParent itself is never in Filled, which is why the top level keeps the source's order.
  for (TSelectFolderNode* Node : Filled) Node->SortChildren();
  return Any;
}

bool TSelectFolderFiller::FillVirtualTreeLive(TSelectFolderNode& AParent, const IVirtualFolderPtr& AFolder,
                                              bool ADeeper) {
  if (!Source) return false;
  QString Text = ZuqTranslate(QStringLiteral("Processing ..."));
  if (AFolder) Text = Text.replace(QStringLiteral("..."), QStringLiteral(": ")) + AFolder->DisplayPath();
  Status(Text);
  if (ProcessEvents) ProcessEvents();
  if (IsCancelled()) {
    Status(QString());
    return false;
  }
  const TVirtualFolderList List = Source->GetVirtualSubFolders(AFolder);
  // With look-ahead the flag takes ADeeper, and the caller may overwrite it: a node filled with
  // ADeeper false is marked false here, then set true by the calling level once its children are
  // in the tree.
  if (AParent.VFolder) AParent.isLiveFilled = LookAhead ? ADeeper : true;
  for (const IVirtualFolderPtr& F : List) {
    if (!F) continue;
    TSelectFolderNode* Node = AParent.Add(NewNode(F));
    if (IsCancelled()) break;
    // Without look-ahead only the top level's nodes are listed at once (the account's root is shown open).
    if (ADeeper && (LookAhead || !AParent.VFolder)) FillVirtualTreeLive(*Node, F, false);
    // The new node's own children were listed one level ahead, so it counts as filled only when
    // this call went deeper.
    if (LookAhead) Node->isLiveFilled = ADeeper;
    Node->SortChildren();
  }
  Status(QString());
  return !List.empty();
}

void TSelectFolderFiller::TreeItemExpanded(TSelectFolderNode& AItem) {
  if (!LookAhead) {
    // Without look-ahead the opened node itself is listed, and only the first time it is opened.
    if (AItem.VFolder && !AItem.isLiveFilled && !IsCancelled()) FillVirtualTreeLive(AItem, AItem.VFolder, false);
    return;
  }
  // The children list grows only below each child, so iterating over AItem's own children stays valid.
  for (const auto& Child : AItem.Children) {
    if (IsCancelled()) break;
    // With look-ahead the opened node's children are already present; each still unlisted child
    // gets its children and grandchildren listed, so they show whether they can be opened.
    if (Child->VFolder && !Child->isLiveFilled) FillVirtualTreeLive(*Child, Child->VFolder, true);
  }
}
