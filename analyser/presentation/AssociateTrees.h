// The trees of the A-ASSOCIATE-RQ and -AC presenters (BuildTree, BuildPresentationContextTree,
// declared with the presenters): one row per field with its value and validation remark. The
// request's context rows refill the context's presentation-context map with the name of each
// proposed abstract syntax (its UID when it has no name); the accept's rows read it.
#pragma once

#include "analyser/presentation/AssociatePresenter.h"
