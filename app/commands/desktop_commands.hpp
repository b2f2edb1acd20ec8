#pragma once
// The bodies of the two commands that hand something to the desktop: a web
// link to the browser, a dataset's source file to the file manager.
#include <string>

#include "app/service/service.hpp"
#include "common/error.hpp"

namespace murvanto::app::dataset {

// Opens the link that external_links::web_url accepted, in its serialised form.
Status open_external_url(const std::string& url);

// Shows the session's source file in the file manager. The store's lock is
// held only to read the source path, never while the file manager is asked.
Status reveal_dataset_source(Session& session);

} // namespace murvanto::app::dataset
