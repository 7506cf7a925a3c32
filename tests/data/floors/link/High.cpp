// Supplies the 1 to which Low.cpp adds 1, giving 2.
int FloorsFixtureLow();

int FloorsFixtureHigh() {
    return 1;
}
