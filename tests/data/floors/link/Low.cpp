// The lower room's library, which calls up into the higher room's.
int FloorsFixtureHigh();

int FloorsFixtureLow() {
    return FloorsFixtureHigh() + 1;
}
