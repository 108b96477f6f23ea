# Page folders declared out of levels, connections using analysis while analysis uses connections:
# the include rules refuse the declaration that closes the cycle.
set(AMBREL_PAGE_FOLDERS journal connections analysis)
set(AMBREL_PAGE_USES_journal)
set(AMBREL_PAGE_USES_connections journal analysis)
set(AMBREL_PAGE_USES_analysis connections journal)
