# Copies the page SOURCE to PAGE with VERSION in place of @PROJECT_VERSION@.
file(READ ${SOURCE} text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
file(WRITE ${PAGE}.new "${text}")
file(RENAME ${PAGE}.new ${PAGE})
