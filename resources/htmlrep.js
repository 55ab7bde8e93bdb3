// The script of a report shown as a page in a report window's report
// view (its style sheet is htmlrep.css; the jQuery library is loaded
// before it). The page is made again as the report grows; the window
// searches it and its view scrolls it, so the page has nothing more to
// do. A cell that names a drill-down carries the action and its argument
// (p id="d" h="action" p="argument"); the page's bridge offers page
// scripts no report drill-down, so such cells are not made clickable.
